/*
 * Drives the service's long poll on a clock the tests move by hand: a test sends a poll, answers
 * it by request id, then compares the effects as one line of text and checks the re-arm time or
 * the session count. take_effects empties what it returns, so each comparison covers only what
 * happened since the last one. The number given to `scripted` decides whether a round ends by
 * itself (0) or first waits for the answer to a request (1).
 */
#include <gtest/gtest.h>

#include "base/checked.h"
#include "command/command.h"
#include "sync/test_support.h"

namespace bx::sync {
namespace {

using namespace testing;

// The harness's replica "r1" has no cursors, so the list in the path is empty.
const std::string kPoke = "GET /v2/poke?replica_id=r1&cursors=&wait=25&sharing_version=1 bearer:tok";

// In the foreground with a flow that makes no requests, so a kicked round ends at once and the
// next poll can follow it.
struct LongPoll : Harness {
  std::vector<std::string> log;
  LongPoll() {
    sync.make_flow = scripted(0, &log);
    sync.in_foreground = true;
  }
  void poke() {
    changes::Scope s = scope();
    ASSERT_TRUE(sync.build_poke_request(s));
  }
  // Needs a request in flight; calling it after the last one was answered would read an empty
  // list.
  std::string last_id() const { return net.in_flight.back().id; }
};

// The cursors are given as b, a and come out as a, b: the path follows the map's order.
TEST(PokePath, ReplicaAndCursorsAreEncodedAsOneSegmentEach) {
  store::StreamMap<int64_t> cursors{{"b", 12}, {"a", 5}};
  EXPECT_EQ(poke_path("r/1", cursors), "/v2/poke?replica_id=r%2F1&cursors=a%3A5%2Cb%3A12&wait=25&sharing_version=1");
}

TEST_F(LongPoll, SentOnlyInTheForegroundOfASyncedReplica) {
  sync.in_foreground = false;
  poke();
  set_meta([](store::SyncMeta& m) { m.replica_id.reset(); });
  sync.in_foreground = true;
  poke();
  set_meta([](store::SyncMeta& m) {
    m.replica_id = "r1";
    m.account_state = store::AccountState::Bootstrapping;
  });
  poke();
  // Covers all three attempts above, each with just one condition unmet: the foreground, the
  // replica id, the account state.
  EXPECT_EQ(take_effects(), "");
  set_meta([](store::SyncMeta& m) { m.account_state = store::AccountState::Synced; });
  poke();
  poke();  // one is out already
  EXPECT_EQ(take_effects(), "http net-1 " + kPoke);
  const auto& h = net.in_flight[0].entry.request;
  EXPECT_EQ(h.timeout_ms, 40000u);
  EXPECT_EQ(h.wait_ms, 25000u);
  EXPECT_EQ(sync.poke_sent_at, clock.now_ms);
}

// "Nothing new" sends the next poll no sooner than a second after the last
// one was sent; never at once on the engine's own unmoved clock.
TEST_F(LongPoll, NothingNewRearmsAfterASecond) {
  poke();
  clock.now_ms += 300;
  answer(last_id(), reply(204));
  EXPECT_EQ(sync.poke_rearm_at, clock.now_ms + 700);
  EXPECT_EQ(take_effects(), "http net-1 " + kPoke + " | wake_at " + std::to_string(clock.now_ms + 700));

  changes::Scope s = scope();
  clock.now_ms += 700;
  ASSERT_TRUE(sync.sync_on_wake(s));
  EXPECT_EQ(take_effects(), "http net-2 " + kPoke);
  // A full second has passed since net-2 was sent, so the 204 leaves no wait and net-3 goes out
  // without a wake_at.
  clock.now_ms += 1000;
  answer(last_id(), reply(204));
  EXPECT_EQ(take_effects(), "http net-3 " + kPoke);
}

TEST_F(LongPoll, NewsAndTheFirst400StartARound) {
  poke();
  answer(last_id(), reply(200));
  EXPECT_EQ(sync.session_seq, 1u);  // the round ran, and the long poll followed it
  EXPECT_EQ(take_effects(), "http net-1 " + kPoke + " | http net-2 " + kPoke);
  answer(last_id(), reply(400));
  EXPECT_EQ(sync.session_seq, 2u);
  // The round started by the first 400 did not clear poke_400_seen, so this one counts as a
  // failure.
  answer(last_id(), reply(400));
  EXPECT_EQ(sync.session_seq, 2u);
  EXPECT_EQ(sync.poke_rearm_at, clock.now_ms + 1000);  // the second 400 backs off
  EXPECT_EQ(sync.poke_failures, 1u);
}

// The delay doubles from 1 s (0 failures: 1000, 1 failure: 2000) up to 300 s. A retry_after of 30
// gives 30000, while 600 is cut to the same 300000.
TEST_F(LongPoll, FailuresBackOff) {
  struct Case {
    uint32_t failures;
    HttpAnswer answer;
    int64_t delay;
  } cases[] = {
      {0, failed(), 1000},
      {25, failed(), 300000},
      {1, reply(503), 2000},
      {1, reply(429, {}, 30), 30000},
      {0, reply(500, {}, 600), 300000},
      {0, reply(404), 1000},
  };
  for (const Case& c : cases) {
    poke();
    // Set after the poll is sent and before its answer, which is when the backoff reads the count.
    sync.poke_failures = c.failures;
    answer(last_id(), c.answer);
    EXPECT_EQ(sync.poke_rearm_at, clock.now_ms + c.delay) << c.failures;
    EXPECT_EQ(sync.poke_sent_at, std::nullopt);
    sync.poke_rearm_at.reset();
  }
  // At the end of time the re-arm saturates.
  clock.now_ms = kI64Max - 5;
  poke();
  answer(last_id(), failed());
  // The last case left one failure, so 2000 ms are added to kI64Max - 5, which a plain sum could
  // not hold.
  EXPECT_EQ(sync.poke_rearm_at, kI64Max);
}

TEST_F(LongPoll, APollThatCannotAuthoriseKicksASync) {
  net.blocked = true;
  poke();  // not sent while blocked
  EXPECT_EQ(take_effects(), "");
  net.blocked = false;
  poke();
  // The session is replaced: the poll's 401 is final and kicks a sync.
  ++net.session_generation;
  answer(last_id(), reply(401));
  // A count of 1 shows that the poll started a round instead of backing off.
  EXPECT_EQ(sync.session_seq, 1u);
}

TEST_F(LongPoll, ACancelWithdrawsTheOutstandingPoll) {
  // With no poll out, the cancel must still clear a planned re-arm and yet produce no effect.
  changes::OutcomeBuilder none;
  sync.poke_rearm_at = 5;
  sync.cancel_poke(none);
  EXPECT_TRUE(none.effects.empty());
  EXPECT_EQ(sync.poke_rearm_at, std::nullopt);

  poke();
  take_effects();
  changes::Scope s = scope();
  ASSERT_TRUE(sync.handle(s, cmd::Background{}));
  EXPECT_EQ(take_effects(), "cancel_http net-1");
  EXPECT_FALSE(sync.in_foreground);
  answer("net-1", reply(200));  // too late: dropped
  EXPECT_EQ(sync.session_seq, 0u);
}

// A session never runs beside a long poll: starting one cancels the poll.
TEST_F(LongPoll, ASessionStartCancelsThePoll) {
  // A flow with one request keeps the session open; one without requests would end at once and a
  // new poll would follow.
  sync.make_flow = scripted(1);
  poke();
  kick(SyncReason::Explicit);
  EXPECT_EQ(take_effects(), "http net-1 " + kPoke + " | cancel_http net-1 | http net-2 GET /x/1 bearer:tok");
}

// The failed round sets deferred_until. A wake 1 ms early plans that time again and sends a poll;
// the wake at the due time cancels this poll for the sync, and the next poll follows when the
// round ends.
TEST_F(LongPoll, AWakeRunsADueSyncAndTheNextPoll) {
  sync.make_flow = scripted(1);
  kick(SyncReason::Explicit);
  answer("net-1", reply(500));
  const int64_t due = sync.deferred_until.value();
  take_effects();
  changes::Scope s = scope();
  clock.now_ms = due - 1;
  ASSERT_TRUE(sync.sync_on_wake(s));
  // Not due yet; the long poll runs meanwhile.
  EXPECT_EQ(take_effects(), "wake_at " + std::to_string(due) + " | http net-2 " + kPoke);
  clock.now_ms = due;
  ASSERT_TRUE(sync.sync_on_wake(s));
  EXPECT_EQ(take_effects(), "cancel_http net-2 | http net-3 GET /x/1 bearer:tok");
  answer("net-3", reply(200));
  EXPECT_EQ(take_effects(), "http net-4 " + kPoke);
}

}  // namespace
}  // namespace bx::sync
