/*
 * Drives the sync scheduler through a harness whose scripted flow makes one request per session,
 * so a single answer ends a session. The usual pattern is to kick, read the queued effects as one
 * line of text, answer the request by its id and read the effects again. Reading also drains them,
 * so some tests call take_effects just to drop what an earlier step queued. Other tests skip the
 * sessions: they set the scheduler's fields directly and call the delay, wake or due-time
 * calculation on its own.
 */
#include <gtest/gtest.h>

#include "base/checked.h"
#include "sync/test_support.h"

namespace bx::sync {
namespace {

using namespace testing;
using store::AccountState;

// The scripted flow writes one log entry per answered request, such as "/x/1 ok", so the log shows
// what the sessions themselves received, apart from the effects sent to the host.
struct Scheduler : Harness {
  std::vector<std::string> log;
  Scheduler() { sync.make_flow = scripted(1, &log); }
};

// Kicks that arrive during a session collapse into the single flag again, so they lead to one
// further session and not to one per kick.
TEST_F(Scheduler, OneSessionAtATimeAndAKickDuringItRunsAnother) {
  kick(SyncReason::LocalChange);
  EXPECT_EQ(take_effects(), "http net-1 GET /x/1 bearer:tok");
  EXPECT_TRUE(sync.running);
  kick(SyncReason::Push);
  EXPECT_EQ(take_effects(), "");
  EXPECT_TRUE(sync.again);

  // Its end starts the next one at once; that one's end, with nothing asked
  // meanwhile, starts the long poll (in the foreground only).
  sync.in_foreground = true;
  // The end of the first session clears again before it starts the second; otherwise the second
  // would start a third instead of the long poll.
  answer("net-1", reply(200));
  EXPECT_EQ(take_effects(), "http net-2 GET /x/1 bearer:tok");
  EXPECT_FALSE(sync.again);
  EXPECT_EQ(sync.session_seq, 2u);
  answer("net-2", reply(200));
  EXPECT_EQ(o.sync_report->session, 2u);
  EXPECT_TRUE(o.sync_report->ok);
  EXPECT_EQ(take_effects(), "http net-3 GET /v2/poke?replica_id=r1&cursors=&wait=25&sharing_version=1 bearer:tok");
  EXPECT_EQ(log, (std::vector<std::string>{"/x/1 ok", "/x/1 ok"}));
}

// The first failure waits 1000 ms. Until then an ordinary kick starts nothing and only plans the
// wake again.
TEST_F(Scheduler, FailuresBackOffAndDeferLaterKicks) {
  kick(SyncReason::LocalChange);
  take_effects();
  answer("net-1", reply(503));
  const int64_t until = clock.now_ms + 1000;
  EXPECT_EQ(sync.backoff_until, until);
  EXPECT_EQ(sync.deferred_until, until);
  EXPECT_EQ(take_effects(), "wake_at " + std::to_string(until));
  EXPECT_FALSE(o.sync_report);

  // One millisecond before the deadline still counts as backing off, because the comparison is now
  // < backoff_until.
  clock.now_ms = until - 1;
  kick(SyncReason::LocalChange);
  EXPECT_EQ(take_effects(), "wake_at " + std::to_string(until));
  EXPECT_FALSE(sync.running);

  // An explicit sync does not wait; neither does a kick at the deadline.
  kick(SyncReason::Explicit);
  EXPECT_EQ(take_effects(), "http net-2 GET /x/1 bearer:tok");
  answer("net-2", failed());
  EXPECT_EQ(sync.backoff_until, clock.now_ms + 2000);  // the second failure waits twice as long
  clock.now_ms = sync.backoff_until;
  kick(SyncReason::Wake);
  EXPECT_TRUE(sync.running);
}

// Without a retry_after the delay is 1000 ms doubled per earlier failure and capped at 300000: 8
// failures give 256000, while 9 would give 512000 and are cut. A retry_after in seconds can only
// lengthen the delay: 3 s beats 1000 ms, but 1 s loses to the 2000 ms due after one failure.
TEST_F(Scheduler, RetryDelays) {
  struct Case {
    uint32_t failures;
    std::optional<uint64_t> retry_after;
    int64_t delay;
  } cases[] = {
      {0, std::nullopt, 1000},   {8, std::nullopt, 256000},      {9, std::nullopt, 300000},
      {25, std::nullopt, 300000}, {UINT32_MAX, std::nullopt, 300000}, {0, 3, 3000},
      {1, 1, 2000},              {0, 600, 300000},               {0, UINT64_MAX, 300000},
  };
  for (const Case& c : cases) {
    sync.failures = c.failures;
    SyncOutcome failed_run{c.retry_after, "unavailable", {}, false, false};
    // With now ten below the maximum, adding even the shortest delay would overflow, so
    // backoff_until has to stop at the maximum.
    EXPECT_EQ(sync.retry_delay_ms(failed_run, kI64Max - 10), c.delay) << c.failures;
    EXPECT_EQ(sync.backoff_until, kI64Max) << "saturates";
    EXPECT_EQ(sync.failures, c.failures == UINT32_MAX ? UINT32_MAX : c.failures + 1);
  }
  // The table above leaves failures at 1 and backoff_until at the maximum, so the first of these
  // two outcomes has something to clear.
  for (const char* reset : {"reauth_required", "account_state_changed"}) {
    SyncOutcome run{std::nullopt, reset, {}, false, false};
    EXPECT_EQ(sync.retry_delay_ms(run, 0), 0);
    EXPECT_EQ(sync.backoff_until, 0);
    EXPECT_EQ(sync.failures, 0u);
  }
}

// Both conditions are tested before a session is numbered or created, which is why session_seq is
// still 0 at the end, even for explicit kicks.
TEST_F(Scheduler, NoSessionWithoutCredentialsOrWhileTheAccountDoesNotSync) {
  for (AccountState state : {AccountState::Anonymous, AccountState::Confirm, AccountState::ReauthRequired}) {
    set_meta([&](store::SyncMeta& m) { m.account_state = state; });
    kick(SyncReason::Explicit);
    EXPECT_FALSE(sync.running);
  }
  // The account may sync again here, so the missing tokens alone must stop the next kick.
  set_meta([](store::SyncMeta& m) { m.account_state = AccountState::Synced; });
  net.set_tokens(std::nullopt);
  kick(SyncReason::Explicit);
  EXPECT_FALSE(sync.running);
  EXPECT_EQ(take_effects(), "");
  EXPECT_EQ(sync.session_seq, 0u);
}

// A blocked session still runs: its flow reports the refused authorisation,
// which moves the account to reauth_required without a back-off.
TEST_F(Scheduler, ABlockedSessionEndsInReauthRequired) {
  // The real flow replaces the scripted one, since it is the flow that turns the refusal into the
  // new account state.
  sync.make_flow = sync_flow;
  net.blocked = true;
  kick(SyncReason::Explicit);
  EXPECT_FALSE(sync.running);
  EXPECT_EQ(meta().account_state, AccountState::ReauthRequired);
  EXPECT_EQ(sync.backoff_until, 0);
  EXPECT_FALSE(o.sync_report->ok);
}

// Queueing while a session runs only records the list, and a list that is already queued is not
// added again. The list is taken off the queue when the next session starts.
TEST_F(Scheduler, OlderHistoryLoadsAreQueuedOnceAndRunFirst) {
  kick(SyncReason::LocalChange);
  take_effects();
  changes::Scope s = scope();
  ASSERT_TRUE(sync.queue_load_older(s, "L1"));
  ASSERT_TRUE(sync.queue_load_older(s, "L1"));
  EXPECT_EQ(sync.older_queue, std::vector<std::string>{"L1"});
  sync.in_foreground = true;
  answer("net-1", reply(200));
  // The next session takes the list at once, without the long poll.
  EXPECT_EQ(take_effects(), "http net-2 GET /x/1 bearer:tok");
  EXPECT_TRUE(sync.older_queue.empty());
}

// The failure comes back from the send itself, so the session starts, receives its answer and ends
// within the one kick, and no request shows up among the effects.
TEST_F(Scheduler, ARequestThatFailsAtOnceReachesTheSessionAtOnce) {
  net.blocked = true;  // the session may not authorise: its request fails without reaching the host
  kick(SyncReason::Explicit);
  EXPECT_EQ(take_effects(), "");
  EXPECT_EQ(log, std::vector<std::string>{"/x/1 reauth"});
  EXPECT_FALSE(sync.running);
}

// The planned wake is the earlier of the two deadlines and replaces the wakes already queued,
// while effects of other kinds stay in place.
TEST_F(Scheduler, WakePlanning) {
  sync.deferred_until = 5000;
  sync.poke_rearm_at = 5000;
  o.effects = {effect::WakeAt{1}, effect::ClearSecrets{}, effect::WakeAt{2}};
  sync.plan_sync_wake(o);
  EXPECT_EQ(take_effects(), "clear_secrets | wake_at 5000");
  sync.deferred_until.reset();
  sync.poke_rearm_at = 7000;
  sync.plan_sync_wake(o);
  EXPECT_EQ(take_effects(), "wake_at 7000");
  sync.deferred_until = 6000;
  sync.plan_sync_wake(o);
  EXPECT_EQ(take_effects(), "wake_at 6000");
  // With neither deadline set, planning leaves the queued wakes alone, so the wake at 1 survives.
  sync.deferred_until.reset();
  sync.poke_rearm_at.reset();
  o.effects = {effect::WakeAt{1}};
  sync.plan_sync_wake(o);
  EXPECT_EQ(take_effects(), "wake_at 1");
}

// The due time is the latest of the time asked for, the earliest hold expiry and the end of the
// back-off. With a hold until 5000 and no back-off, asking for 10 gives 5000.
TEST_F(Scheduler, HeldChangesMakeASyncDue) {
  changes::Scope s = scope();
  EXPECT_EQ(sync.next_sync_due(s, 10), std::nullopt);  // nothing held
  {
    // The guard lives only in this block, so the lock is released before next_sync_due takes it
    // for its own query.
    auto guard = store->lock();
    ASSERT_TRUE(store::run_in_transaction(
        guard.conn(), {store::Statement{"INSERT INTO oplog (op_id, entity, entity_id, kind, hlc, created_at, "
                                        "hold_until) VALUES ('o1', 'task', 't1', 'delete', 'h', 1, 5000)",
                                        {}}}));
  }
  EXPECT_EQ(sync.next_sync_due(s, 10), 5000);
  sync.backoff_until = 9000;
  EXPECT_EQ(sync.next_sync_due(s, 10), 9000);
  EXPECT_EQ(sync.next_sync_due(s, 6000), 9000);
  sync.running = true;
  EXPECT_EQ(sync.next_sync_due(s, 6000), std::nullopt);  // the running session sends it
  // The hold ends at 5000, after the time asked for, so the running session does not cover it and
  // a later sync is still due.
  EXPECT_EQ(sync.next_sync_due(s, 10), 9000);
  net.blocked = true;
  EXPECT_EQ(sync.next_sync_due(s, 10), std::nullopt);
}

// Requests, back-off and deadlines are dropped, but the queued lists and the foreground flag
// outlive the reset.
TEST_F(Scheduler, SigningOutClearsTheScheduler) {
  sync.in_foreground = true;
  kick(SyncReason::Explicit);
  sync.failures = 3;
  sync.backoff_until = 99;
  sync.poke_rearm_at = 5;
  sync.older_queue = {"L"};
  take_effects();
  sync.cancel_session_requests(o);
  EXPECT_EQ(take_effects(), "cancel_http net-1");
  EXPECT_FALSE(sync.running);
  EXPECT_FALSE(sync.session);
  EXPECT_EQ(sync.failures, 0u);
  EXPECT_EQ(sync.backoff_until, 0);
  EXPECT_EQ(sync.poke_rearm_at, std::nullopt);
  EXPECT_EQ(sync.older_queue, std::vector<std::string>{"L"});
  EXPECT_TRUE(sync.in_foreground);
  answer("net-1", reply(200));  // the answer of the dropped session changes nothing
  EXPECT_EQ(take_effects(), "");
}

}  // namespace
}  // namespace bx::sync
