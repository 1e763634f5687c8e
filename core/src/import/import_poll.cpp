/*
 * Drives one stored import record from the connect request through consent, polling and
 * confirmation to its end, a cancel or an error. Command handlers load the record, check it, save
 * changes before sending, and finish by scheduling the next poll. When the deadline passes,
 * run_import_poll_timer calls poll_import_job, which picks the one request the record calls for: a
 * repeated connect, a cancel or a plain poll. Requests leave through send_import_request, which
 * also applies answers that are returned at once. The pair refresh_seq and answered_seq tells
 * whether a refresh asked by the user is still waiting for its answer.
 */
#include "import/import_poll.h"

#include <algorithm>

#include "changes/scope.h"
#include "command/command.h"
#include "import/checks.h"
#include "json/text.h"
#include "store/error.h"
#include "store/sync_meta.h"

namespace bx::import {

namespace {

using K = ImportRequestKind;

// A cancel asked while no job is stored yet: the request key is then what names the import to the
// server.
bool is_key_cancel(const ImportState& r) { return r.request_key && !r.error && !r.job && r.cancel_requested; }

// Cut the same way for each start, so a repeated request id gives the same key and is recognised
// as the same start.
std::string request_key_of(std::string_view request_id) { return std::string(json::prefix_chars(request_id, 64)); }

}  // namespace

net::HttpRequest build_import_connect(std::string_view request_key, std::string_view return_to, std::string_view tz,
                                      bool label_colors) {
  json::Value body = json::Value::object();
  body.set("tz", tz.empty() ? std::string_view("UTC") : tz);
  body.set("request_key", request_key);
  if (!return_to.empty()) body.set("return_to", return_to);
  if (label_colors) body.set("label_colors", true);
  return net::new_http_request("POST", "/v1/imports/mstodo/connect", std::move(body), true);
}

// Milliseconds until the next poll, or none when the record needs no polling.
std::optional<int64_t> record_poll_delay(const std::optional<ImportState>& r,
                                         const std::optional<PendingKeyCancel>& key_cancel) {
  if (!r) return std::nullopt;
  if (is_key_cancel(*r)) {
    if (!key_cancel || key_cancel->request_key != *r->request_key) return 1500;
    // The wait doubles with the tries: 0 or 1 gives 2000, 2 gives 4000, 3 gives 8000, and 4 would
    // give 16000 but is held at 15000. The test for 0 keeps the unsigned subtraction from
    // wrapping, and the limit of 8 keeps the shift small.
    const uint32_t k = std::min<uint32_t>(key_cancel->tries == 0 ? 0 : key_cancel->tries - 1, 8);
    return std::min<int64_t>(int64_t(2000) << k, 15000);
  }
  if (!import_job_running(*r)) return std::nullopt;
  // While the job waits for the user a slower pace is enough; a requested cancel goes back to the
  // fast one.
  const bool asks_user = import_job_is(*r, "awaiting_consent") || import_job_is(*r, "awaiting_confirm");
  return asks_user && !r->cancel_requested ? 5000 : 1500;
}

// ---- The record

Status ImportPoll::save_import_state(changes::Scope& s, const ImportState& r) { return write_import_state(s, r); }

Status ImportPoll::clear_import_state(changes::Scope& s) {
  BX_TRY(delete_import_state(s));
  // With the record gone there is nothing left to refresh, so a waiting refresh counts as
  // answered.
  answered_seq = refresh_seq;
  return Ok{};
}

// Takes the record by value and stores the changed copy. The consent address is dropped, so
// ImportReopen has nothing to open, and an error also answers a waiting refresh.
Status ImportPoll::set_import_error(changes::Scope& s, ImportState r, std::string code) {
  r.error = std::move(code);
  r.authorize_url.reset();
  answered_seq = refresh_seq;
  return save_import_state(s, r);
}

// Without a record, a new one is made to carry the error. A busy import keeps running through
// errors other than the three that end the job; when one of those meets a requested cancel, the
// record is removed instead of showing an error.
Status ImportPoll::apply_import_error(changes::Scope& s, std::string code) {
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  ImportState r = loaded->value_or(new_import_state());
  const bool ends_job = code == "not_found" || code == "unavailable" || code == "account_deleted";
  if (import_busy_error(r)) {
    if (!ends_job) return Ok{};
    if (r.cancel_requested) return clear_import_state(s);
  }
  return set_import_error(s, std::move(r), std::move(code));
}

Status ImportPoll::apply_import_job(changes::Scope& s, ImportState r, const json::Value& job) {
  const ImportState before = r;
  // Read before the job is replaced, so that the step to "done" can be told from a repeated "done"
  // answer.
  const bool was_done = import_job_is(r, "done");
  const int64_t rev = import_job_revision(job);
  // Answers can arrive out of order: with a final job stored at revision 7, an answer at revision
  // 5 is not stored. A job that is not final is replaced whatever the revision.
  const bool keep_stored = r.job && store::import_job_is_final(*r.job) && r.rev > rev;
  if (!keep_stored) {
    r.rev = rev;
    r.job = job;
    if (const json::Value* id = job.find("id"); id && id->is_string()) r.job_id = id->as_string();
  }
  r.authorize_url.reset();
  if (r.cancel_requested) {
    r.cancel_requested = false;
    if (import_job_is(r, "cancelled")) return clear_import_state(s);
  }
  // An answer that changes nothing causes no write.
  if (!(r == before)) BX_TRY(save_import_state(s, r));
  // The sync starts only on the change to "done"; later answers for the same finished job do not
  // start another.
  if (!was_done && import_job_is(r, "done")) return sync.kick_sync(s, sync::SyncReason::Explicit);
  return Ok{};
}

// True when the stored account state allows syncing and the network side is usable. A failed read
// is returned as an error and not as "not ready".
Result<bool, DomainError> ImportPoll::import_account_ready(changes::Scope& s) {
  auto guard = s.store->lock();
  auto meta = store::load_sync_meta(guard.conn());
  if (!meta) return err(store::store_error_to_domain(meta.error()));
  return store::account_syncs(meta->account_state) && net.usable();
}

Result<bool, DomainError> ImportPoll::import_needs_sign_in(changes::Scope& s) {
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  return needs_sign_in_for(s, *loaded);
}

Result<bool, DomainError> ImportPoll::needs_sign_in_for(changes::Scope& s, const std::optional<ImportState>& record) {
  if (!record) return false;
  const ImportState& r = *record;
  // Only an import that still needs the server can wait for a sign-in: a busy one, or one whose
  // connect has not produced a job yet.
  const bool waits = import_busy_error(r) || (!r.error && !r.job && r.request_key);
  if (!waits) return false;
  if (import_reauth) return true;
  auto ready = import_account_ready(s);
  if (!ready) return err(std::move(ready).error());
  return !*ready;
}

// ---- Requests

Status ImportPoll::send_import_request(changes::Scope& s, ImportRequestKind kind, std::string text,
                                       net::HttpRequest request) {
  const uint64_t seq = ++request_seq;
  // Entered before sending, because send_request may return results that the loop below applies in
  // this same call. The entry keeps the refresh and exchange counts as they were when the request
  // left.
  requests[seq] = ImportRequestInfo{refresh_seq, kind, exchange_count};
  ++sent_count;
  net::purpose::Import p{uint8_t(kind), std::move(text), seq};
  for (const net::HttpResult& r : net.send_request(std::move(request), std::move(p), s.clock.now_ms, s.outcome))
    BX_TRY(apply_import_answer(s, r));
  return Ok{};
}

// Names the job by its state when there is one, otherwise by its id. With neither, or with text
// that cannot be a path segment, nothing is sent and the result is still Ok; import_refresh_step
// therefore compares sent_count.
Status ImportPoll::send_import_job_request(changes::Scope& s, ImportRequestKind kind, const ImportState& r,
                                           std::string method, std::string_view suffix) {
  std::string text;
  std::string path;
  if (r.state) {
    text = *r.state;
    path = "/v1/imports/by-state/";
  } else if (r.job_id) {
    text = *r.job_id;
    path = "/v1/imports/";
  } else {
    return Ok{};
  }
  const std::optional<std::string> segment = net::path_segment(text);
  if (!segment) return Ok{};
  path += *segment;
  path += suffix;
  return send_import_request(s, kind, std::move(text), net::new_http_request(std::move(method), std::move(path), {}, true));
}

Status ImportPoll::cancel_import_job(changes::Scope& s, const ImportState& r) {
  if (import_request_out(K::Cancel)) return Ok{};
  return send_import_job_request(s, K::Cancel, r, "POST", "/cancel");
}

Status ImportPoll::cancel_import_by_key(changes::Scope& s, const std::string& request_key) {
  // Not sent while a connect is out or another such cancel is on its way; the record keeps its
  // cancel flag, so a later poll tries again.
  if (import_request_out(K::Connect) || import_request_out(K::CancelByKey)) return Ok{};
  const std::optional<std::string> segment = net::path_segment(request_key);
  if (!segment) return Ok{};
  return send_import_request(s, K::CancelByKey, request_key,
                             net::new_http_request("POST", "/v1/imports/by-key/" + *segment + "/cancel", {}, true));
}

// Looks at parked requests as well as those in flight; otherwise a request held back for later
// would be sent a second time.
bool ImportPoll::import_request_out(ImportRequestKind kind) const {
  const auto is_kind = [&](const net::RequestPurpose& p) {
    const auto* i = std::get_if<net::purpose::Import>(&p);
    return i && i->kind == uint8_t(kind);
  };
  return std::any_of(net.in_flight.begin(), net.in_flight.end(), [&](const auto& f) { return is_kind(f.entry.purpose); }) ||
         std::any_of(net.parked.begin(), net.parked.end(), [&](const auto& p) { return is_kind(p.purpose); });
}

void ImportPoll::request_web_session_reload(changes::OutcomeBuilder& out) {
  // The flag limits this to one reload effect until rearm_import_poll clears it. Until then
  // poll_import_job sends nothing.
  if (net.mode != net::AuthMode::Cookie || web_session_reload_pending) return;
  web_session_reload_pending = true;
  out.effects.push_back(effect::ReloadWebSession{});
}

// ---- Polling and refresh

Result<std::optional<int64_t>, DomainError> ImportPoll::import_poll_delay(changes::Scope& s) {
  if (web_session_reload_pending || start_pending) return std::optional<int64_t>(5000);
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  return record_poll_delay(*loaded, key_cancel);
}

Status ImportPoll::schedule_import_poll(changes::Scope& s) {
  auto delay = import_poll_delay(s);
  if (!delay) return err(std::move(delay).error());
  if (!*delay) {
    poll_deadline.reset();
    return Ok{};
  }
  const int64_t at = s.clock.now_ms + **delay;
  // Scheduling can only bring an existing deadline forward: with 10000 set, a delay of 5000 asked
  // at 9000 gives 14000 and leaves 10000. Code that wants a later time must reset the deadline
  // first.
  poll_deadline = poll_deadline ? std::min(*poll_deadline, at) : at;
  return Ok{};
}

// Lifts what held polling back, the reload and the sign-in, and makes a poll due at once if the
// record still needs one.
Status ImportPoll::rearm_import_poll(changes::Scope& s) {
  poll_blocked = false;
  web_session_reload_pending = false;
  import_reauth = false;
  auto delay = import_poll_delay(s);
  if (!delay) return err(std::move(delay).error());
  if (*delay) poll_deadline = s.clock.now_ms;
  return Ok{};
}

Status ImportPoll::start_import_poll(changes::Scope& s) { return rearm_import_poll(s); }

Status ImportPoll::run_import_poll_timer(changes::Scope& s) {
  if (!poll_deadline || s.clock.now_ms < *poll_deadline) return Ok{};
  if (web_session_reload_pending || import_reauth) {
    // The deadline stays set while blocked, and rearm_import_poll later clears the flag.
    poll_blocked = true;
    return Ok{};
  }
  auto ready = import_account_ready(s);
  if (!ready) return err(std::move(ready).error());
  if (!*ready) {
    poll_blocked = true;
    return Ok{};
  }
  // Cleared before polling, because schedule_import_poll keeps the earlier time and the deadline
  // that has just passed would win again.
  poll_deadline.reset();
  BX_TRY(poll_import_job(s));
  return schedule_import_poll(s);
}

Status ImportPoll::poll_import_job(changes::Scope& s) {
  // Repeated here although the timer has checked it, since import_refresh_step calls this method
  // directly.
  if (web_session_reload_pending || import_reauth) return Ok{};
  auto ready = import_account_ready(s);
  if (!ready) return err(std::move(ready).error());
  if (!*ready) return Ok{};
  // A connect still has to be repeated. A requested cancel drops it and falls through to the
  // cancel below; otherwise the saved request goes out again under the same key, once no connect
  // is out.
  if (start_pending) {
    auto loaded = current_import_state(s);
    if (!loaded) return err(std::move(loaded).error());
    if (*loaded && (*loaded)->cancel_requested) {
      start_pending = false;
    } else if (!import_request_out(K::Connect)) {
      start_pending = false;
      if (saved_start) {
        // A copy is sent, so the saved request stays available for a further retry.
        SavedImportStart again = *saved_start;
        return send_import_request(s, K::Connect, std::move(again.request_key), std::move(again.request));
      }
    }
  }
  if (import_request_out(K::Poll)) return Ok{};
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  if (!*loaded) return Ok{};
  const ImportState& r = **loaded;
  if (is_key_cancel(r)) return cancel_import_by_key(s, *r.request_key);
  if (!import_job_running(r)) return Ok{};
  if (r.cancel_requested) return cancel_import_job(s, r);
  return send_import_job_request(s, K::Poll, r, "GET", "");
}

Status ImportPoll::import_refresh_step(changes::Scope& s) {
  // For example, refresh_seq 3 with answered_seq 2 is still open, while 3 and 3 means an answer
  // has already covered it.
  if (!refresh_asked || answered_seq >= refresh_seq) {
    refresh_asked = false;
    return Ok{};
  }
  // The request stays marked as asked, so the step can be taken again after the exchange.
  if (import_request_out(K::Exchange)) return Ok{};
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  const auto settled = [&] {
    answered_seq = refresh_seq;
    refresh_asked = false;
  };
  if (!*loaded) {
    settled();
    return Ok{};
  }
  const ImportState& r = **loaded;
  // An import that ended in an error or a final job has nothing new to fetch. One with neither is
  // still connecting and goes on to the poll.
  if (!import_job_running(r) && (r.error || r.job)) {
    settled();
    return Ok{};
  }
  const uint64_t before = sent_count;
  BX_TRY(poll_import_job(s));
  // The poll may return Ok without sending, for example when the account is not ready or a poll is
  // already out. The refresh then stays asked, to be tried again.
  if (sent_count != before) refresh_asked = false;
  return Ok{};
}

Status ImportPoll::follow_import_view(changes::Scope& s) {
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  const std::optional<ImportState>& r = *loaded;
  // A finished import's card lists the sidebar's lists and Today's picks
  // from the store: what names the lists or All (every task's view) names it.
  if (r && !r->error && !r->cancel_requested && !r->seen && import_job_is(*r, "done"))
    for (const ViewKey& k : s.outcome.changed)
      if (k.kind == ViewKind::Lists || k.kind == ViewKind::All) {
        changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Import));
        break;
      }
  auto needs = needs_sign_in_for(s, r);
  if (!needs) return err(std::move(needs).error());
  const std::pair<uint32_t, uint32_t> seqs{refresh_seq, answered_seq};
  // The view is reported only when the sign-in hint or the refresh counters differ from what was
  // last shown.
  if (*needs == needs_sign_in_shown && seqs == seqs_shown) return Ok{};
  needs_sign_in_shown = *needs;
  seqs_shown = seqs;
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Import));
  return Ok{};
}

// ---- Commands

Status ImportPoll::handle(changes::Scope& s, const cmd::ImportStart& c) {
  const std::string key = request_key_of(c.request_id);
  // The key names the import in the path of a cancel by key.
  if (auto segment = net::command_path_segment(key, "request_id"); !segment) return err(std::move(segment).error());
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  const std::optional<ImportState>& r = *loaded;
  // The same key without an error is a repeat of the same start: it sends the connect again but
  // keeps the stored record.
  const bool same_start = r && r->request_key == key && !r->error;
  if (r && !r->error && !r->job && r->request_key && !same_start && !r->cancel_requested)
    return err(DomainError::invalid("import_connecting"));
  if (const std::optional<std::string> busy = import_busy_error(r)) {
    const auto refuse = [&]() -> Status {
      if (r->cancel_requested) {
        // Makes the outstanding cancel due now, since it is what stands in the way of the new
        // start.
        poll_deadline = s.clock.now_ms;
        BX_TRY(schedule_import_poll(s));
      }
      return err(DomainError::invalid(*busy));
    };
    // A busy import gives way only to its own repeat or while it waits for consent, when a new
    // start may replace it.
    if (!same_start && !import_awaiting_consent(*r)) return refuse();
    auto ready = import_account_ready(s);
    if (!ready) return err(std::move(ready).error());
    // Refused here, before the signed-out record below could overwrite an import that is still
    // alive.
    if (!*ready) return refuse();
  }
  auto ready = import_account_ready(s);
  if (!ready) return err(std::move(ready).error());
  if (!*ready) {
    ImportState signed_out = new_import_state();
    signed_out.error = "signed_out";
    return save_import_state(s, signed_out);
  }
  if (!same_start) {
    ImportState starting = new_import_state();
    starting.request_key = key;
    // Saved before the connect is sent, so an answer applied during the send finds the record of
    // this key.
    BX_TRY(save_import_state(s, starting));
  }
  // Drops the deadline of the previous import, which would otherwise win over the new one if it
  // were earlier.
  poll_deadline.reset();
  net::HttpRequest request = build_import_connect(key, c.return_to, c.tz, c.label_colors);
  // Copied before the request is moved into the send; poll_import_job uses this copy to repeat the
  // connect.
  saved_start = SavedImportStart{key, request};
  start_pending = false;
  BX_TRY(send_import_request(s, K::Connect, key, std::move(request)));
  return schedule_import_poll(s);
}

Status ImportPoll::handle(changes::Scope& s, const cmd::ImportCallback& c) {
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  if (!*loaded) return Ok{};
  const ImportState& r = **loaded;
  const std::vector<QueryPair> pairs = check_import_callback_url(c.callback_url);
  // A callback that does not fit the record is ignored without an error. No pairs means either a
  // refused address or a query with nothing readable.
  if (r.error || r.cancel_requested || !import_job_is(r, "awaiting_consent") || !r.state || pairs.empty()) return Ok{};
  const auto state = std::find_if(pairs.begin(), pairs.end(), [](const QueryPair& p) { return p.first == "state"; });
  // The first "state" must equal the stored one, which ties the callback to this import; one left
  // over from an earlier import is dropped.
  if (state == pairs.end() || state->second.empty() || state->second != *r.state) return Ok{};
  const std::optional<std::string> code = import_query_value(pairs, "code");
  const std::optional<std::string> error = import_query_value(pairs, "error");
  if (!code && !error) return Ok{};
  json::Value body = json::Value::object();
  body.set("state", *r.state);
  // When the callback carries both, the code is sent and the error is left out.
  if (code)
    body.set("code", *code);
  else
    body.set("error", *error);
  // Raised before sending, so the entry for this exchange holds the new count and requests sent
  // earlier hold a lower one.
  ++exchange_count;
  BX_TRY(send_import_request(s, K::Exchange, *r.state,
                             net::new_http_request("POST", "/v1/imports/mstodo/exchange", std::move(body), true)));
  return schedule_import_poll(s);
}

Status ImportPoll::handle(changes::Scope& s, const cmd::ImportRefresh&) {
  // Puts answered_seq behind, which marks the refresh as open until an answer or a settled record
  // catches up.
  ++refresh_seq;
  refresh_asked = true;
  BX_TRY(import_refresh_step(s));
  return schedule_import_poll(s);
}

Status ImportPoll::handle(changes::Scope& s, const cmd::ImportConfirm&) {
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  const std::optional<ImportState>& r = *loaded;
  if (!r || !import_job_running(*r) || !import_job_is(*r, "awaiting_confirm") || r->cancel_requested)
    return err(DomainError::invalid("not_awaiting_confirm"));
  BX_TRY(send_import_job_request(s, K::Confirm, *r, "POST", "/confirm"));
  return schedule_import_poll(s);
}

Status ImportPoll::handle(changes::Scope& s, const cmd::ImportCancel&) {
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  if (!*loaded) return Ok{};
  ImportState r = std::move(**loaded);
  if (r.error || (r.job && store::import_job_is_final(*r.job))) return Ok{};
  r.cancel_requested = true;
  r.authorize_url.reset();
  // The wish to cancel is stored first, so the poll timer can repeat it if this request does not
  // get through. A record with no state or job id sends nothing here and is cancelled by key from
  // the timer.
  BX_TRY(save_import_state(s, r));
  BX_TRY(cancel_import_job(s, r));
  return schedule_import_poll(s);
}

Status ImportPoll::handle(changes::Scope& s, const cmd::ImportReopen& c) {
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  // Without a running import that awaits consent and has an address, nothing is opened and no
  // error is returned.
  if (const std::optional<ImportState>& r = *loaded;
      r && import_job_running(*r) && import_awaiting_consent(*r) && r->authorize_url)
    s.outcome.effects.push_back(effect::OpenUrl{*r->authorize_url, c.request_id});
  return schedule_import_poll(s);
}

Status ImportPoll::handle(changes::Scope& s, const cmd::ImportDismiss&) {
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  if (!*loaded) return Ok{};
  ImportState r = std::move(**loaded);
  const std::optional<std::string_view> job = import_job_state_of(r);
  // An ended import is removed, while a finished one is kept and marked as seen, after which
  // follow_import_view no longer reports it for list changes. A running import is left alone.
  if (r.error || job == "failed" || job == "expired" || job == "cancelled") {
    BX_TRY(clear_import_state(s));
  } else if (job == "done") {
    r.seen = true;
    BX_TRY(save_import_state(s, r));
  }
  return schedule_import_poll(s);
}

}  // namespace bx::import
