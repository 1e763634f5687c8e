#include "engine/open.h"

#include "days/day.h"
#include "domain/try.h"
#include "engine/pump.h"
#include "hlc/hlc.h"
#include "json/text.h"
#include "store/connection.h"
#include "store/import_state.h"
#include "store/key_values.h"
#include "store/sync_meta.h"
#include "store/transaction.h"

namespace bx::engine {

namespace {

using store::store_error_to_domain;

// The import records left by an earlier run: cancels are dropped, a record
// that cannot be read or has nothing left to do is deleted, a cancel the
// server already settled is cleared and the record written in its own form,
// as is a job an earlier version stored whole (only its kept form stays). A
// record larger than any the engine now writes is deleted as an unreadable
// one is.
Result<void, DomainError> tidy_import_records(store::Connection& c) {
  std::vector<store::Statement> statements{store::delete_device_value(store::kImportCancelsKey)};
  BX_LET(const std::optional<json::Value> record,
         domain::from_store(store::get_device_value(c, store::kImportStateKey)));
  if (record) {
    auto read = store::read_import_state(*record);
    if (!read || read->v != 2) {
      statements.push_back(store::delete_device_value(store::kImportStateKey));
    } else {
      store::ImportState& state = *read;
      if (state.request_key && !state.job && !state.error && state.cancel_requested) {
        // a cancel by key is still to be sent
      } else if (!state.job && !state.error) {
        statements.push_back(store::delete_device_value(store::kImportStateKey));
      } else if (state.cancel_requested && state.job && store::import_job_is_final(*state.job) &&
                 store::import_job_state(*state.job) == "cancelled") {
        statements.push_back(store::delete_device_value(store::kImportStateKey));
      } else {
        store::ImportState tidied = state;
        if (tidied.cancel_requested && tidied.job && store::import_job_is_final(*tidied.job))
          tidied.cancel_requested = false;
        if (tidied.job) tidied.job = store::kept_import_job(*tidied.job);
        if (!store::import_state_fits(tidied))
          statements.push_back(store::delete_device_value(store::kImportStateKey));
        else if (!(tidied == state))
          statements.push_back(store::put_device_value(store::kImportStateKey, store::import_state_to_json(tidied)));
      }
    }
  }
  if (auto s = store::commit_statements(c, std::move(statements)); !s)
    return err(store::store_error_to_domain(s.error()));
  return Ok{};
}

}  // namespace

Result<Opened, DomainError> open_engine(EngineOptions options) {
  const int64_t now = options.now_ms;

  BX_LET(store::Connection conn,
         domain::from_store(options.db_path ? store::open_connection(*options.db_path) : store::open_memory_store()));

  // Identifier generator, keyed from system entropy; today; the store.
  hlc::IdGen ids = hlc::IdGen::from_entropy(now);
  const std::string today = days::local_day_text(now, options.utc_offset_min);
  const std::string db_uuid = ids.new_entity_id();
  BX_LET(const open::OpenedStore opened_store,
         domain::from_store(open::open_store(conn, options.legacy, open::StoreSeed{db_uuid, today, options.tz, &ids})));
  // Only a store is switched to the write-ahead log: a file refused above
  // (another application's database) is left as it was. The pragma's answer
  // and failure are ignored.
  if (options.db_path) store::set_wal_journal(conn);

  // Stamps never go back across restarts.
  BX_LET(const std::optional<store::StoreHeader> header, domain::from_store(store::read_store_header(conn)));
  if (header) hlc::observe_hlc_text_if_any(ids.last, header->hlc_last);

  auto engine = std::make_unique<Engine>();
  engine->clock.now_ms = now;
  engine->clock.utc_offset_min = options.utc_offset_min;
  engine->transfers.blob_dir = options.blob_dir;
  engine->store = store::make_store_handle(options.tz, std::move(conn), std::move(ids));

  {
    auto guard = engine->store->lock();
    // The first pump's reading of the tasks (those with a reminder, and the
    // due days when the badge counts them) rides on the purge's pass over
    // the tasks table. Should it fail, the pump reads (and reports) it all
    // itself.
    wakes::TaskWatch& watch = engine->wake.tasks;
    auto rider = watch.begin_reading(guard.conn(), wakes::badge_counts_due_tasks(guard.conn()));
    BX_LET(std::vector<store::Statement> purge,
           domain::from_store(guard->tombstones.due_purge(guard.conn(), now, rider ? &*rider : nullptr)));
    if (rider) (void)watch.end_reading(guard.conn(), rider->served);
    BX_TRY(domain::from_store(store::commit_statements(guard.conn(), std::move(purge))));
    BX_TRY(engine->account.restore_pending_sign_in(guard.conn(), now));
    BX_TRY(tidy_import_records(guard.conn()));
  }

  changes::OutcomeBuilder outcome;
  {
    changes::Scope s = engine->scope(outcome);
    BX_TRY(engine->account.end_cut_off_sign_in(s));
    BX_TRY(engine->import_poll.start_import_poll(s));
  }
  if (opened_store.read_legacy) {
    const open::LegacyRetirement& retirement = opened_store.retirement;
    effect::RetireLegacyFiles retire;
    for (auto& [path, text] : retirement.writes) retire.writes.emplace_back(path, json::utf8_lossy(text));
    retire.renames = retirement.renames;
    outcome.effects.push_back(std::move(retire));
  }

  std::lock_guard lock(engine->mutex);
  BX_LET(Outcome finished, pump_background(*engine, std::move(outcome)));
  return Opened{std::move(engine), std::move(finished)};
}

}  // namespace bx::engine
