// The sync service: the scheduler that decides when a sync session runs,
// and the long poll beside it. The engine never synchronises on a clock of
// its own: every event that may make a sync worthwhile kicks the scheduler
// with a reason, and the scheduler starts a session now, defers it behind
// the back-off of earlier failures, or flags the running one to go again.
// At most one session runs; its requests go out through the host queue one
// at a time, and each answer polls it on. Deadlines become one `wake_at`
// effect, so the host wakes the engine when one is due.
//
// While the application is in the foreground and no session runs, one long
// poll (GET "/v2/poke") stays open with the server: news starts a session,
// "nothing new" sends the next poll no sooner than a second after the last
// one, and failures re-arm it after a growing delay.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "net/queue.h"
#include "store/commit_watch.h"
#include "sync/flow.h"
#include "sync/reason.h"
#include "sync/session.h"

namespace bx::changes {
struct Scope;
}

namespace bx::sync {

using Status = Result<void, DomainError>;

struct Service {
  explicit Service(net::Queue& net) : net(net) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  net::Queue& net;

  // The scheduler. Times are ms since the epoch; nothing here is stored, so
  // a restart forgets the back-off, the queue and the flags.
  std::optional<int64_t> poke_sent_at;    // the long poll out with the host was sent then
  std::optional<int64_t> deferred_until;  // a sync asked for during the back-off is due then
  std::optional<int64_t> poke_rearm_at;   // the long poll is sent again then
  std::vector<std::string> older_queue;   // lists waiting for an older-history page, each once
  int64_t backoff_until = 0;              // 0: none
  uint32_t failures = 0;                  // consecutive failed sessions
  uint32_t poke_failures = 0;             // consecutive failed long polls
  bool again = false;                     // a sync was asked for while a session ran
  bool running = false;
  bool poke_400_seen = false;             // a 400 of the long poll was answered with a sync
  std::unique_ptr<SyncSession> session;
  SlotHandle slot;                        // the running session's
  uint64_t session_seq = 0;               // sessions started since the engine opened
  bool in_foreground = false;             // set by `foreground`, cleared by `background`

  // The body of every session.
  FlowFactory make_flow = sync_flow;
  // Told of the sessions' commits, so that what the engine keeps of the
  // store follows them (the engine sets it).
  store::CommitWatch commit_watch;

  // Starts a session, defers it behind the back-off, or flags the running
  // one to go again. Does nothing without credentials or while the account
  // does not sync.
  Status kick_sync(changes::Scope& s, SyncReason reason);
  // The `load_older` command: queues the list once and starts a session
  // unless one runs (whose end takes the queue).
  Status queue_load_older(changes::Scope& s, const std::string& list_id);
  // Sends the session's requests and handles its end.
  Status drive_sync_session(changes::Scope& s, SessionPoll poll);
  // The back-off after a session: 0 after a success; else 1 s doubling per
  // failure, or the server's longer retry_after, at most 5 minutes.
  int64_t retry_delay_ms(const SyncOutcome& outcome, int64_t now);
  // When a sync should run for held local changes; none when none should.
  std::optional<int64_t> next_sync_due(changes::Scope& s, int64_t asked);
  // Replaces the reply's `wake_at` effects by one for the nearest deadline
  // of the scheduler, when it has one.
  void plan_sync_wake(changes::OutcomeBuilder& o) const;
  // The `wake` command's share: a due re-arm of the long poll or a due sync.
  Status sync_on_wake(changes::Scope& s);
  // Signing out: drops the session's requests (sync, long poll, assistants,
  // sharing) and the running session, and clears the scheduler.
  void cancel_session_requests(changes::OutcomeBuilder& o);

  // The long poll: sent when it is wanted; withdrawn; answers of the
  // session's requests and of the long poll.
  Status build_poke_request(changes::Scope& s);
  void cancel_poke(changes::OutcomeBuilder& o);
  Status apply_sync_http_answer(changes::Scope& s, net::HttpResult result);

  // The commands the route table gives the sync service: the host events
  // that steer the scheduler, and the recovery of refused changes.
#define BX_OWNED_Sync(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"

 private:
  bool may_send() const { return net.usable(); }
  void poke_backoff(std::optional<uint64_t> retry_after, int64_t now, changes::OutcomeBuilder& o);
};

// "/v2/poke?replica_id={}&cursors={}&wait=25&sharing_version=1": the
// replica id and the cursor list ("stream:cursor" in stream order, joined
// by ",") each percent-encoded as one segment.
std::string poke_path(const std::string& replica_id, const store::StreamMap<int64_t>& cursors);

// min(1000 << min(n, 20), 300000), or the retry_after in ms when longer
// than the first (still at most 300000).
int64_t backoff_delay_ms(uint32_t failures, std::optional<uint64_t> retry_after);

}  // namespace bx::sync
