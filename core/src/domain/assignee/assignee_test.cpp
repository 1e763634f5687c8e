/*
 * Runs the assignee and notification mode commands against a test store and checks the stored
 * columns, the error texts and the marked views. The fixture begins with an editor's role in L;
 * tests that need a viewer change the stream's role by SQL. The member cache is separate from that
 * role: it decides who can be assigned, not who may assign.
 */
#include "domain/assignee/assignee.h"

#include <gtest/gtest.h>

#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;

// Task t in the shared list L, whose cached members are the owner o, the
// editor e and the viewer v.
struct Assignee : ::testing::Test {
  TestStore s;
  void SetUp() override {
    s.put({row(EntityKind::List, "L", {{"title", json::Value("L")}, {"kind", json::Value("user")}}),
           task_row("t", "L", "a0"), task_row("loose", "", "a0")});
    // The helper was given "" as the list id; NULL makes this a task with no list at all.
    s.exec("UPDATE tasks SET list_id = NULL WHERE id = 'loose'");
    s.share("L", "editor");
    s.exec("INSERT INTO list_members_cache (list_id, user_id, display_name, role, joined_at) VALUES "
           "('L', 'o', 'O', 'owner', '1'), ('L', 'e', 'E', 'editor', '2'), ('L', 'v', 'V', 'viewer', '3')");
  }
  std::string send(const Command& c) { return TestStore::text_of(s.send(c)); }
  std::string assignee(const char* task = "t") {
    return s.query(std::string("SELECT assignee_user_id FROM tasks WHERE id = '") + task + "'");
  }
};

TEST_F(Assignee, MembersAndUnknownIdsButNoViewer) {
  // The cases run in order on one task, so both blank forms, "  " and none, follow a real assignee
  // and have something to clear. "~" is how a query shows NULL.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {" e ", "e"}, {"o", "o"}, {"stranger", "stranger"}, {"  ", "~"}, {"e", "e"}, {std::nullopt, "~"},
      {"v", "invalid: assignee_unavailable"},
  };
  for (const auto& [user, expected] : cases) {
    const std::string r = send(cmd::SetTaskAssignee{"r", "t", user});
    EXPECT_EQ(r == "ok" ? assignee() : r, expected) << user.value_or("none");
  }
  ASSERT_EQ(send(cmd::SetTaskAssignee{"r", "t", "e"}), "ok");
  EXPECT_EQ(s.views(), "task:t list:L assigned home");
  // A task without a list reads the members of the list "" (none).
  ASSERT_EQ(send(cmd::SetTaskAssignee{"r", "loose", "v"}), "ok");
  EXPECT_EQ(assignee("loose"), "v");
  EXPECT_EQ(s.views(), "task:loose list: assigned home");

  s.exec("UPDATE sync_streams SET role = 'viewer'");
  // The owner "o" could be assigned, so the refusal comes from the sender's role alone.
  EXPECT_EQ(send(cmd::SetTaskAssignee{"r", "t", "o"}), "viewer_read_only: viewers cannot edit shared list content");
  // The role is still viewer, yet the task is reported missing, because it is loaded before the
  // role is checked.
  EXPECT_EQ(send(cmd::SetTaskAssignee{"r", "gone", "o"}), "not_found: task:gone");
}

TEST_F(Assignee, TheNotificationModeIsOneRowPerListForEveryMember) {
  s.exec("UPDATE sync_streams SET role = 'viewer'");
  ASSERT_EQ(send(cmd::SetListNotificationMode{"r", "L", ListNotificationMode::Assigned}), "ok");
  EXPECT_EQ(s.views(), "list_sharing:L");
  ASSERT_EQ(send(cmd::SetListNotificationMode{"r", "L", ListNotificationMode::Off}), "ok");
  EXPECT_EQ(s.query("SELECT id, list_id, mode FROM list_notification_prefs"), "L,L,off");
  // A before image shows that the second command updated the row of the first.
  EXPECT_TRUE(s.last.changes.entries()[0].before);

  // Sets up a tombstone with an epoch. The next command must leave both columns NULL, which shows
  // that the row was started afresh, not revived with its old values.
  s.exec("UPDATE list_notification_prefs SET deleted_at = 'x', access_epoch = 'e0'");
  ASSERT_EQ(send(cmd::SetListNotificationMode{"r", "L", ListNotificationMode::All}), "ok");
  EXPECT_EQ(s.query("SELECT id, list_id, mode, deleted_at, access_epoch FROM list_notification_prefs"), "L,L,all,~,~");
  EXPECT_FALSE(s.last.changes.entries()[0].before);
  EXPECT_EQ(send(cmd::SetListNotificationMode{"r", "gone", ListNotificationMode::All}), "not_found: list:gone");
}

}  // namespace
}  // namespace bx::domain
