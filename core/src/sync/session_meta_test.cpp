// The sync metadata while a session is out: what other writers (sharing,
// the account flows, the recovery commands) store meanwhile survives the
// session's next commit, and the session's own changes survive theirs.
#include <gtest/gtest.h>

#include "store/sync_meta_fields.h"
#include "sync/flow.h"
#include "sync/flow_test_support.h"

namespace bx::sync {
namespace {

using namespace testing;
using store::AccountState;
using store::SyncMeta;

// The names of the fields in which the two differ.
std::vector<std::string_view> differing(const SyncMeta& a, const SyncMeta& b) {
  std::vector<std::string_view> out;
  store::for_each_sync_meta_field([&](const auto& field) {
    constexpr auto member = std::remove_cvref_t<decltype(field)>::member;
    if (a.*member != b.*member) out.push_back(field.name);
  });
  return out;
}

struct SessionMeta : FlowHarness {
  SyncMeta initial = meta();

  // Runs a steady session; `meanwhile` changes the stored metadata as
  // another writer would when the first push round is out.
  SyncOutcome run_with(const std::function<void(SyncMeta&)>& meanwhile) {
    set_meta([&](SyncMeta& m) { m = initial; });
    bool done = false;
    server = [this, meanwhile, done](const Exchange& e) mutable {
      if (e.line() == "POST /v2/sync" && !done) {
        done = true;
        set_meta(meanwhile);
      }
      return default_answer(e);
    };
    return run();
  }
};

// After the session the store holds what the session alone stores, with the
// writer's change in it.
TEST_F(SessionMeta, AChangeStoredWhileASessionIsOutSurvivesItsCommits) {
  initial.pending_join_token = "old";
  ASSERT_TRUE(run_with([](SyncMeta&) {}).ok);
  const SyncMeta plain = meta();
  ASSERT_EQ(plain.last_sync_at, kFlowNow);

  struct Case {
    const char* writer;
    std::function<void(SyncMeta&)> change;
  } cases[] = {
      {"a join token kept for later", [](SyncMeta& m) { m.pending_join_token = "join-1"; }},
      {"a join made", [](SyncMeta& m) { m.pending_join_token.reset(); }},
      {"the sign-in ended", [](SyncMeta& m) { m.account_state = AccountState::ReauthRequired; }},
      {"the same account signed in again",
       [](SyncMeta& m) {
         m.user = store::User{"u1", "new@example.test"};
         m.provider = "google";
         m.access_expires_at = 42;
       }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(run_with(c.change).ok) << c.writer;
    SyncMeta want = plain;
    c.change(want);
    EXPECT_EQ(differing(meta(), want), std::vector<std::string_view>{}) << c.writer;
  }
}

// A re-download asked for while the round is out is taken up by the same
// session, which then clears it; the older rows it starts come in the same
// session too.
TEST_F(SessionMeta, ARedownloadAskedForMeanwhileIsRunByTheSession) {
  initial.older = store::OlderTier{std::nullopt, std::nullopt, true};
  const SyncOutcome out = run_with([](SyncMeta& m) {
    m.resync = true;
    m.older.reset();
  });
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(lines(), (std::vector<std::string>{"POST /v2/sync", "POST /v2/snapshots", "GET /v2/snapshots/tok?limit=500",
                                               "POST /v2/snapshots", "GET /v2/snapshots/tok?limit=500"}));
  const SyncMeta m = meta();
  EXPECT_FALSE(m.resync);
  EXPECT_EQ(m.older, (store::OlderTier{std::nullopt, std::nullopt, true}));  // made again and loaded
}

// The reverse: a change the session has not committed when it awaits stays
// its own, though another writer stores the whole metadata meanwhile; a
// field both changed takes the session's value, the last written.
TEST_F(SessionMeta, TheSessionsUncommittedChangesSurviveAnotherWriter) {
  server = [this](const Exchange& e) {
    set_meta([](SyncMeta& m) {
      m.pending_join_token = "join-2";
      m.server_skew_ms = 9;
    });
    return default_answer(e);
  };
  std::optional<std::string> seen_token;
  const SyncOutcome out = run_step([&](FlowContext cx) -> Step<StepStatus> {
    cx.meta.history.insert_or_assign("L", "mark");
    cx.meta.server_skew_ms = 5;
    (void)co_await await_reply(*cx.inputs.slot, "GET", "/x");
    seen_token = cx.meta.pending_join_token;
    co_return sync::stored(cx.inputs.store.save_meta(cx.meta));
  });
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(seen_token, "join-2");  // the session's copy took the stored change
  const SyncMeta m = meta();
  EXPECT_EQ(m.pending_join_token, "join-2");
  EXPECT_EQ(m.history, (store::SortedTexts{{"L", "mark"}}));
  EXPECT_EQ(m.server_skew_ms, 5);
}

}  // namespace
}  // namespace bx::sync
