/*
 * Takes settled HTTP results in order and hands each to the service its purpose belongs to, all of
 * them writing into the outcome of one scope. A sync or long-poll answer is bracketed by two reads
 * of the store's write revision, so that the commits it made can be compared with those the commit
 * watch counted. One metadata watch is started before the first result and finished after the
 * last; an error on the way returns early and skips the finish.
 */
#include "engine/answers.h"

#include "domain/try.h"
#include "engine/meta_watch.h"
#include "store/error.h"
#include "store/sync_meta.h"

namespace bx::engine {

namespace {

using Status = Result<void, DomainError>;

// The store's write revision, which every commit moves.
Result<int64_t, DomainError> write_revision(changes::Scope& s) {
  // The store lock is held for this read alone, so the session that runs between two calls can
  // take it itself. A store with no header yet counts as revision 0.
  auto guard = s.store->lock();
  BX_LET(const std::optional<store::StoreHeader> header, domain::from_store(store::read_store_header(guard.conn())));
  return header ? header->write_rev : 0;
}

// The session and the long poll. Each commit of a session may change the
// sync screen, the rows' views (the pump takes those the told commits
// name) and, when the session did not tell of it, anything.
Status sync_answer(Engine& e, changes::Scope& s, net::HttpResult result) {
  BX_LET(const int64_t before, write_revision(s));
  const uint64_t told = e.sync_commits_told;
  BX_TRY(e.sync.apply_sync_http_answer(s, std::move(result)));
  BX_LET(const int64_t after, write_revision(s));
  const uint64_t commits = uint64_t(after - before);
  if (commits > 0) changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
  // Both numbers are growth since before the session: if the revision goes from 10 to 13 while
  // sync_commits_told rises by 2, one commit was never reported, its views are unknown, and the
  // outcome is marked for reload.
  if (commits > e.sync_commits_told - told) changes::mark_reload(s.outcome);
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
      // A reply without a well-formed code opens nothing and is no error. The code goes into the
      // query unescaped, which works because survey_code lets through only characters a URL takes
      // as they are.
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
  if (results.empty()) return Ok{};
  BX_LET(MetaWatch watch, MetaWatch::start(s, e.seen_meta));
  for (net::HttpResult& r : results) BX_TRY(route(e, s, std::move(r)));
  return watch.finish(s);
}

}  // namespace bx::engine
