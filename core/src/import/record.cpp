/*
 * Judges the stored import record and reads or replaces it in the store. Both writes go through
 * commit, which runs one statement under the store's lock and marks the import view as changed
 * only after success, so a failed write reports no change. The predicates work on a record the
 * caller has already loaded and take no lock, so their answer is only as fresh as that load.
 */
#include "import/record.h"

#include "changes/scope.h"
#include "store/error.h"
#include "store/import_state.h"
#include "store/key_values.h"
#include "store/transaction.h"

namespace bx::import {

namespace {

constexpr std::string_view kKey = store::kImportStateKey;

Result<void, DomainError> commit(changes::Scope& s, store::Statement st) {
  {
    // The inner block ends the guard's life before the view is marked, so the lock covers the
    // commit alone.
    auto guard = s.store->lock();
    std::vector<store::Statement> statements;
    statements.push_back(std::move(st));
    if (auto r = store::commit_statements(guard.conn(), std::move(statements)); !r)
      return err(store::store_error_to_domain(r.error()));
  }
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Import));
  return Ok{};
}

}  // namespace

ImportState new_import_state() {
  ImportState r;
  r.v = 2;
  return r;
}

int64_t import_job_revision(const json::Value& job) {
  const json::Value* rev = job.find("rev");
  if (!rev) return 0;
  return rev->get_i64().value_or(0);
}

std::optional<std::string_view> import_job_state_of(const ImportState& r) {
  if (!r.job) return std::nullopt;
  return store::import_job_state(*r.job);
}

// A recorded error wins over the job: a record with both an error and an unfinished job does not
// count as running.
bool import_job_running(const ImportState& r) { return !r.error && r.job && !store::import_job_is_final(*r.job); }

// Without a job the left side is an empty optional, which equals no name, not even an empty one.
bool import_job_is(const ImportState& r, std::string_view name) { return import_job_state_of(r) == name; }

bool import_awaiting_consent(const ImportState& r) {
  return !r.cancel_requested && import_job_is(r, "awaiting_consent");
}

std::optional<std::string> import_busy_error(const std::optional<ImportState>& r) {
  if (!r) return std::nullopt;
  // Tested before the job, so a running job with a cancel asked reports import_cancelling.
  if (r->cancel_requested) return "import_cancelling";
  if (import_job_running(*r)) return "import_running";
  return std::nullopt;
}

Result<std::optional<ImportState>, DomainError> current_import_state(changes::Scope& s) {
  auto guard = s.store->lock();
  auto r = store::load_import_state(guard.conn());
  if (!r) return err(store::store_error_to_domain(r.error()));
  return std::move(*r);
}

Result<void, DomainError> write_import_state(changes::Scope& s, const ImportState& r) {
  return commit(s, store::put_device_value(kKey, store::import_state_to_json(r)));
}

Result<void, DomainError> delete_import_state(changes::Scope& s) { return commit(s, store::delete_device_value(kKey)); }

}  // namespace bx::import
