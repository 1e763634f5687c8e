#include "engine/answers.h"

#include <set>

#include "store/error.h"
#include "store/import_state.h"
#include "store/key_values.h"
#include "store/sync_meta.h"

namespace bx::engine {

namespace {

using Status = Result<void, DomainError>;
using store::StreamMap;

// What of the sync metadata views show beside the rows: the stream cursors
// (the import view) and, per list with a stream of its own, the stream and
// its last sync time (the list's header and its sharing screen).
// The store's write revision, which every commit moves, comes with it.
struct ShownMeta {
  StreamMap<int64_t> cursors;
  StreamMap<store::SyncStream> streams;
  StreamMap<int64_t> last_synced_at;
  int64_t write_rev = 0;
};

Result<ShownMeta, DomainError> shown_meta(changes::Scope& s) {
  auto guard = s.store->lock();
  auto meta = store::load_sync_meta(guard.conn());
  if (!meta) return err(store::store_error_to_domain(meta.error()));
  auto header = store::read_store_header(guard.conn());
  if (!header) return err(store::store_error_to_domain(header.error()));
  return ShownMeta{std::move(meta->cursors), std::move(meta->streams), std::move(meta->last_synced_at),
                   *header ? (*header)->write_rev : 0};
}

Result<bool, DomainError> import_recorded(changes::Scope& s) {
  auto guard = s.store->lock();
  auto record = store::get_device_value(guard.conn(), "import");
  if (!record) return err(store::store_error_to_domain(record.error()));
  return *record && store::read_import_state(**record).ok();
}

// The ids whose values differ between two maps (present in one only, or
// unequal), in id order.
template <class V>
void differing_ids(const StreamMap<V>& a, const StreamMap<V>& b, std::set<std::string>& out) {
  for (const auto& [id, v] : a)
    if (const auto it = b.find(id); it == b.end() || !(it->second == v)) out.insert(id);
  for (const auto& [id, v] : b)
    if (!a.contains(id)) out.insert(id);
}

// The session and the long poll. Each commit of a session may change the
// sync screen, the rows' views (the pump takes those the told commits
// name) and, when the session did not tell of it, anything. A sync that
// moved a stream cursor changes the import view while an import is
// recorded; one that moved a list's stream or its last sync time changes
// that list's view and sharing screen.
Status sync_answer(Engine& e, changes::Scope& s, net::HttpResult result) {
  auto before = shown_meta(s);
  if (!before) return err(std::move(before).error());
  const uint64_t told = e.sync_commits_told;
  BX_TRY(e.sync.apply_sync_http_answer(s, std::move(result)));
  auto after = shown_meta(s);
  if (!after) return err(std::move(after).error());
  const uint64_t commits = uint64_t(after->write_rev - before->write_rev);
  if (commits > 0) changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
  if (commits > e.sync_commits_told - told) changes::mark_reload(s.outcome);
  std::set<std::string> lists;
  differing_ids(before->streams, after->streams, lists);
  differing_ids(before->last_synced_at, after->last_synced_at, lists);
  for (const std::string& id : lists) {
    changes::push_changed_view(s.outcome, ViewKind::List, id);
    changes::push_changed_view(s.outcome, ViewKind::ListSharing, id);
  }
  if (before->cursors == after->cursors) return Ok{};
  auto recorded = import_recorded(s);
  if (!recorded) return err(std::move(recorded).error());
  if (*recorded) changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Import));
  return Ok{};
}

Status route(Engine& e, changes::Scope& s, net::HttpResult result) {
  using K = net::PurposeKind;
  switch (net::purpose_kind(result.purpose)) {
    case K::Sync:
    case K::Poke:
      return sync_answer(e, s, std::move(result));
    case K::Account:
      return e.account.apply_account_answer(s, result);
    case K::FireAndForget:
      return Ok{};
    case K::Import:
      return e.import_poll.apply_import_answer(s, result);
    case K::Agents:
      return e.account.apply_agents_answer(s, result);
    case K::Sharing:
      return e.sharing.apply_membership_answer(s, result);
    case K::Survey:
      if (auto code = survey_code(result)) s.outcome.effects.push_back(effect::OpenSurvey{"/survey/start?code=" + *code});
      return Ok{};
  }
  return Ok{};
}

}  // namespace

void request_web_session_reload(Engine& e, changes::OutcomeBuilder& out) {
  e.import_poll.request_web_session_reload(out);
}

std::optional<std::string> survey_code(const net::HttpResult& result) {
  if (!result.reply || !net::is_success(result.reply->status)) return std::nullopt;
  const json::Value* code = result.reply->body.find("code");
  if (!code || !code->is_string() || code->as_string().size() != 43) return std::nullopt;
  for (char c : code->as_string()) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return code->as_string();
}

Result<void, DomainError> apply_http_answer(Engine& e, changes::Scope& s, net::HttpResults results) {
  for (net::HttpResult& r : results) BX_TRY(route(e, s, std::move(r)));
  return Ok{};
}

}  // namespace bx::engine
