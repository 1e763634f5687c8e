#include "sharing/sharing.h"

#include <gtest/gtest.h>

#include "changes/scope.h"

namespace bx::sharing {
namespace {

struct Case {
  const char* name;
  std::optional<int64_t> deadline;
  std::optional<changes::SyncReport> report;
  bool failed;
};

// A join that waits for session 5 and has a deadline at 1000, settled at 1000
// unless the case says otherwise: it fails on its deadline, or when a session
// from 5 on ended badly; a good end, or an earlier session, leaves it waiting.
TEST(Sharing, APendingJoinFailsOnItsDeadlineOrABadSyncEnd) {
  const Case cases[] = {
      {"deadline reached", 1000, std::nullopt, true},
      {"deadline ahead", 1001, std::nullopt, false},
      {"no deadline", std::nullopt, std::nullopt, false},
      {"its session failed", 5000, changes::SyncReport{5, false}, true},
      {"a later session failed", 5000, changes::SyncReport{6, false}, true},
      {"an earlier session failed", 5000, changes::SyncReport{4, false}, false},
      {"its session succeeded", 5000, changes::SyncReport{5, true}, false},
  };
  for (const Case& c : cases) {
    net::Queue net;
    Sharing sh(net);
    sh.awaited_list_id = "L";
    sh.joining = true;
    sh.join_session = 5;
    sh.join_deadline = c.deadline;
    const store::SharedStore store;
    changes::Clock clock;
    clock.now_ms = 1000;
    changes::OutcomeBuilder o;
    o.sync_report = c.report;
    changes::Scope s{store, clock, o};
    ASSERT_TRUE(sh.settle_pending_join(s)) << c.name;
    EXPECT_EQ(sh.share_error, c.failed ? std::optional<std::string>("sync_failed") : std::nullopt) << c.name;
    EXPECT_EQ(sh.joining, !c.failed) << c.name;
    EXPECT_EQ(o.changed.size(), c.failed ? 1u : 0u) << c.name;
    EXPECT_EQ(sh.awaited_list_id, "L") << c.name << ": the list is still awaited";
  }
}

}  // namespace
}  // namespace bx::sharing
