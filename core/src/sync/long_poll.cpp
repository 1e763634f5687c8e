// The long poll, and the answers of the sync session's requests.
#include "base/checked.h"
#include "changes/scope.h"
#include "store/error.h"
#include "store/sync_meta.h"
#include "sync/service.h"

namespace bx::sync {

// Cursors a=5 and b=12 give the list "a:5,b:12", encoded as a whole to "a%3A5%2Cb%3A12"; no
// cursors leave "cursors=" empty.
std::string poke_path(const std::string& replica_id, const store::StreamMap<int64_t>& cursors) {
  std::string list;
  for (const auto& [stream, cursor] : cursors) {
    if (!list.empty()) list += ',';
    list += stream;
    list += ':';
    list += std::to_string(cursor);
  }
  return "/v2/poke?replica_id=" + net::encode_path_segment(replica_id) +
         "&cursors=" + net::encode_path_segment(list) + "&wait=25&sharing_version=1";
}

// Sends at most one poll at a time, and none beside a running session. A poll that may not go out
// now is no error: the result is Ok and nothing is planned here.
Status Service::build_poke_request(changes::Scope& s) {
  if (!in_foreground || running || poke_sent_at || !may_send()) return Ok{};
  std::string path;
  {
    // The lock covers only the read of the metadata and is released before the request is sent.
    auto guard = s.store->lock();
    auto meta = store::load_sync_meta(guard.conn());
    if (!meta) return err(store::store_error_to_domain(meta.error()));
    if (!meta->replica_id || meta->account_state != store::AccountState::Synced) return Ok{};
    path = poke_path(*meta->replica_id, meta->cursors);
  }
  net::HttpRequest request = net::new_http_request("GET", std::move(path), std::nullopt, true);
  // The 40 s timeout leaves 15 s beyond the 25 s the server is asked to wait in the path.
  request.timeout_ms = 40000;
  request.wait_ms = 25000;
  poke_rearm_at.reset();
  // Set before sending, because send_request can hand back results at once and their handling
  // below clears this mark; set afterwards, it would block later polls.
  poke_sent_at = s.clock.now_ms;
  for (net::HttpResult& r : net.send_request(std::move(request), net::purpose::Poke{}, s.clock.now_ms, s.outcome))
    BX_TRY(apply_sync_http_answer(s, std::move(r)));
  return Ok{};
}

// With no poll out this only drops the planned re-arm and adds no effect.
void Service::cancel_poke(changes::OutcomeBuilder& o) {
  if (poke_sent_at) net.cancel_requests({net::PurposeKind::Poke}, o);
  poke_sent_at.reset();
  poke_rearm_at.reset();
}

// The delay comes from the failure count before this one, so the first failure uses 0. The count
// stops at its maximum instead of wrapping back to short delays.
void Service::poke_backoff(std::optional<uint64_t> retry_after, int64_t now, changes::OutcomeBuilder& o) {
  const uint32_t n = poke_failures;
  if (poke_failures < UINT32_MAX) ++poke_failures;
  poke_rearm_at = sat_add(now, backoff_delay_ms(n, retry_after));
  plan_sync_wake(o);
}

Status Service::apply_sync_http_answer(changes::Scope& s, net::HttpResult result) {
  const int64_t now = s.clock.now_ms;
  switch (net::purpose_kind(result.purpose)) {
    case net::PurposeKind::Sync:
      if (!session) return Ok{};  // the session it was for is gone
      return drive_sync_session(s, deliver_flow_answer(session, std::move(result)));
    case net::PurposeKind::Poke:
      break;
    default:
      return Ok{};
  }
  // The mark is cleared first, since build_poke_request refuses while it is set; the old value is
  // kept for the 204 case.
  const std::optional<int64_t> sent = poke_sent_at;
  poke_sent_at.reset();
  if (!result.reply) {
    if (result.reauth) return kick_sync(s, SyncReason::Wake);
    poke_backoff(std::nullopt, now, s.outcome);
    return Ok{};
  }
  const net::HttpReply& reply = *result.reply;
  if (reply.status == 200 || reply.status == 204) {
    poke_failures = 0;
    poke_400_seen = false;
  }
  if (reply.status == 200) return kick_sync(s, SyncReason::Push);
  if (reply.status == 204) {
    // The next poll goes out no sooner than a second after this one was sent.
    const int64_t d = sent ? sat_sub(sat_add(*sent, 1000), now) : 1000;
    // Sent at 0 and answered at 300 gives d = 700 and a planned wake; answered at 1000 gives 0,
    // and the next poll goes out now.
    if (d < 1) return build_poke_request(s);
    poke_rearm_at = sat_add(now, d);
    plan_sync_wake(s.outcome);
    return Ok{};
  }
  // Only the first 400 starts a sync. Later ones back off until a 200 or 204 clears the flag, so a
  // lasting 400 cannot cause sync after sync.
  if (reply.status == 400 && !poke_400_seen) {
    poke_400_seen = true;
    return kick_sync(s, SyncReason::Push);
  }
  poke_backoff(reply.retry_after, now, s.outcome);
  return Ok{};
}

}  // namespace bx::sync
