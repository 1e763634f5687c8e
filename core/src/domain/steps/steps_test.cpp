/*
 * Tests of the step commands from sending to stored rows. The fixture fills a store with two inbox
 * tasks and their steps; `send` gives back "ok" or the error as text, and `order` reads a
 * checklist in its stored order. Together they check the resulting order, the marked views and
 * that refused commands leave the rows alone.
 */
#include "domain/steps/steps.h"

#include <gtest/gtest.h>

#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;
using store::Row;

// Positions are compared as text, so "a0", "a1", "a2" set the order of the steps.
Row step(const char* id, const char* task, const char* pos, bool done = false, const char* title = "S") {
  return row(EntityKind::Step, id, {{"task_id", json::Value(task)}, {"title", json::Value(title)},
                                    {"is_done", json::Value(done)}, {"position", json::Value(pos)}});
}

// Tasks t1 and t2 of the inbox; t1 has the steps s1, s2, s3, t2 the step o1.
struct Steps : ::testing::Test {
  TestStore s;
  void SetUp() override {
    s.put({task_row("t1", kInbox, "a0"), task_row("t2", kInbox, "a1"), step("s1", "t1", "a0"),
           step("s2", "t1", "a1"), step("s3", "t1", "a2"), step("o1", "t2", "a0")});
  }
  std::string send(const Command& c) { return TestStore::text_of(s.send(c)); }
  // The ids come back joined by "|". The id breaks ties between equal positions, so the result is
  // stable.
  std::string order(const char* task) {
    return s.query(std::string("SELECT id FROM steps WHERE task_id = '") + task + "' ORDER BY position, id");
  }
};

// A step marked as deleted and an id that never existed must read the same. The rename carries a
// blank title on purpose: the missing step has to be reported before the title is looked at.
TEST_F(Steps, AStepThatIsGoneIsDeletedForEveryCommand) {
  s.exec("UPDATE steps SET deleted_at = '2026-06-01T00:00:00.000Z' WHERE id = 's3'");
  for (const char* id : {"s3", "nope"}) {
    const Command commands[] = {cmd::SetStepDone{"r", id, true}, cmd::RenameStep{"r", id, " "},
                                cmd::DeleteStep{"r", id}, cmd::MoveStep{"r", id, std::nullopt},
                                cmd::PromoteStep{"r", id}};
    for (const Command& c : commands) EXPECT_EQ(send(c), "not_found: That step was deleted.") << command_tag(c.kind());
  }
}

TEST_F(Steps, DoneRenameAndDeleteMarkTheirViews) {
  s.exec("UPDATE steps SET is_done = 1 WHERE id = 's1'");
  ASSERT_EQ(send(cmd::SetStepDone{"r", "s1", true}), "ok");  // the same value is still a change
  EXPECT_EQ(s.last.changes.size(), 1u);
  EXPECT_EQ(s.views(), std::string("task:t1 list:") + kInbox);

  ASSERT_EQ(send(cmd::RenameStep{"r", "s1", "  Buy stamps \n"}), "ok");
  EXPECT_EQ(s.query("SELECT title FROM steps WHERE id = 's1'"), "Buy stamps");
  EXPECT_EQ(s.views(), "task:t1");
  // A title of nothing but whitespace is empty once trimmed, so it is refused.
  EXPECT_EQ(send(cmd::RenameStep{"r", "s1", " \t\r\n"}), "invalid: A step needs a title.");

  ASSERT_EQ(send(cmd::DeleteStep{"r", "s1"}), "ok");
  EXPECT_EQ(order("t1"), "s2|s3");
  // The count covers marked rows too, so 0 means the row itself is gone and not just given a
  // deleted_at.
  EXPECT_EQ(s.query("SELECT count(*) FROM steps WHERE id = 's1'"), "0");
  EXPECT_EQ(s.views(), std::string("task:t1 list:") + kInbox);
}

TEST_F(Steps, MovingWithinTheTask) {
  // Each move starts from the order the one before left: s1 goes last, then first, then last
  // again, and in the final case it is already last and stays there.
  const std::pair<std::optional<std::string>, const char*> moves[] = {
      {std::nullopt, "s2|s3|s1"},   // no before: last
      {"s2", "s1|s2|s3"},          // before the first
      {"s1", "s2|s3|s1"},          // before itself: last
      {"o1", "s2|s3|s1"},          // a step of another task: last
  };
  for (const auto& [before, expected] : moves) {
    ASSERT_EQ(send(cmd::MoveStep{"r", "s1", before}), "ok");
    EXPECT_EQ(order("t1"), expected) << before.value_or("none");
  }
  EXPECT_EQ(s.views(), "task:t1");
}

// The promoted step is done, so the task must be done as well, with the test clock's time as
// completed_at. In the query text "," parts columns and "|" parts rows.
TEST_F(Steps, PromotingAStepMakesATaskRightAfterItsParent) {
  s.exec("UPDATE steps SET title = 'Call Bo', is_done = 1 WHERE id = 's2'");
  ASSERT_EQ(send(cmd::PromoteStep{"r", "s2"}), "ok");
  const std::string id = *s.last.created;
  EXPECT_EQ(s.query("SELECT id FROM tasks ORDER BY position"), "t1|" + id + "|t2");
  EXPECT_EQ(s.query("SELECT title, is_done, completed_at, note, is_starred, reminder_on FROM tasks WHERE id = '" +
                    id + "'"),
            "Call Bo,1,2026-06-10T08:00:00.000Z,,0,0");
  EXPECT_EQ(order("t1"), "s1|s3");
  EXPECT_EQ(s.views(), std::string("task:t1 list:") + kInbox);

  // t2 has no task after it, so the new one must sort last. Its step was open, and the null
  // completed_at prints as "~".
  ASSERT_EQ(send(cmd::PromoteStep{"r", "o1"}), "ok");  // the parent is last
  EXPECT_EQ(s.query("SELECT id, completed_at FROM tasks ORDER BY position DESC LIMIT 1"), *s.last.created + ",~");
}

// With both tasks at "a0" there is no place strictly between them. The command must still succeed
// and add one task to the two; the order is not checked.
TEST_F(Steps, PromotingStillWorksWhereOlderDataRepeatsPositions) {
  s.exec("UPDATE tasks SET position = 'a0'");
  ASSERT_EQ(send(cmd::PromoteStep{"r", "s1"}), "ok");
  EXPECT_EQ(s.query("SELECT count(*) FROM tasks"), "3");
}

TEST_F(Steps, ABlankStepIsNotPromotedAndViewersChangeNothing) {
  s.exec("UPDATE steps SET title = ' ' WHERE id = 's1'");
  EXPECT_EQ(send(cmd::PromoteStep{"r", "s1"}), "invalid: empty title");
  // Still the two tasks of the fixture: the title check comes before anything is recorded.
  EXPECT_EQ(s.query("SELECT count(*) FROM tasks"), "2");

  s.put({row(EntityKind::List, "L", {{"title", json::Value("Shared")}, {"kind", json::Value("user")}}),
         task_row("shared", "L", "a0"), step("x", "shared", "a0")});
  s.share("L", "viewer");
  // Every step command is tried on the shared task, AddStep included, and each must give the same
  // refusal.
  const Command commands[] = {cmd::SetStepDone{"r", "x", true}, cmd::RenameStep{"r", "x", "y"},
                              cmd::DeleteStep{"r", "x"}, cmd::MoveStep{"r", "x", std::nullopt},
                              cmd::PromoteStep{"r", "x"}, cmd::AddStep{"r", "shared", "y"}};
  for (const Command& c : commands)
    EXPECT_EQ(send(c), "viewer_read_only: viewers cannot edit shared list content") << command_tag(c.kind());
  // One step left means that neither the delete nor the promotion removed "x" and that the add
  // stored nothing.
  EXPECT_EQ(s.query("SELECT count(*) FROM steps WHERE task_id = 'shared'"), "1");
}

}  // namespace
}  // namespace bx::domain
