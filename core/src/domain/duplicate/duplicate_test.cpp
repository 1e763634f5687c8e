/*
 * Runs the duplicate commands against a test store and compares the rows they leave with expected
 * text. The fixture fills the store before each test, a test sends commands, and created() names
 * the copy made by the last one, so it must be read before the next command is sent. In the query
 * results "|" separates rows, "," separates columns and "~" stands for null. Several tests change
 * the data by SQL between commands to reach states that the commands themselves would not leave.
 */
#include "domain/duplicate/duplicate.h"

#include <gtest/gtest.h>

#include "domain/testing.h"
#include "position/position.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;
using store::Row;


// The list L (tasks a, b, c) between the lists P and N on the home screen;
// task b is done, dated, repeating, starred, with a reminder, a start date,
// two steps, a label, a link, a Today entry and an attachment.
struct Duplicate : ::testing::Test {
  // The store under test; its last outcome supplies created().
  TestStore s;
  void SetUp() override {
    // The task with every trait a copy must either take along or leave behind: the assignee and
    // the open question are set here to show that they stay with the source.
    Row b = task_row("b", "L", "a1", "Bee");
    for (auto& [f, v] : std::initializer_list<std::pair<const char*, json::Value>>{
             {"is_done", json::Value(true)}, {"completed_at", json::Value("2026-06-01T10:00:00.000Z")},
             {"is_starred", json::Value(true)}, {"due_date", json::Value("2026-06-12")},
             {"reminder_at", json::Value("2026-06-12T07:00:00.000Z")}, {"reminder_on", json::Value(true)},
             {"recurrence_rrule", json::Value("FREQ=WEEKLY")}, {"assignee_user_id", json::Value("u")},
             {"ask_state", json::Value("open")}})
      b.fields.set(f, v);
    // With no note in the source, the copy must come out with an empty note, not a null one.
    b.fields.erase("note");
    // The start date sits in the extras and the anchor day in the local fields, so the copy has to
    // look beyond the plain fields for both.
    b.extra.set("start_date", json::Value("2026-06-11"));
    b.local.set("anchor_day", json::Value(12));
    // Some rows are awkward on purpose: the title of L has spaces around it, step s2 is stored
    // before s1 though its position is later, and tl-bad has no label id.
    s.put({list_row("P", "Prev", "a0"), list_row("L", " Groceries ", "a1"), list_row("N", "Next", "a2"),
           task_row("a", "L", "a0"), b, task_row("c", "L", "a2"),
           row(EntityKind::Step, "s2", {{"task_id", json::Value("b")}, {"title", json::Value("two")},
                                        {"is_done", json::Value(false)}, {"position", json::Value("a1")}}),
           row(EntityKind::Step, "s1", {{"task_id", json::Value("b")}, {"title", json::Value("one")},
                                        {"is_done", json::Value(true)}, {"position", json::Value("a0")}}),
           row(EntityKind::TaskLabel, "tl", {{"task_id", json::Value("b")}, {"label_id", json::Value("lab")}}),
           row(EntityKind::TaskLabel, "tl-bad", {{"task_id", json::Value("b")}}),
           row(EntityKind::Link, "k", {{"task_id", json::Value("b")}, {"url", json::Value("https://x")}}),
           row(EntityKind::TodayEntry, "te",
               {{"task_id", json::Value("b")}, {"local_date", json::Value("2026-06-10")}}),
           row(EntityKind::Attachment, "at", {{"task_id", json::Value("b")}, {"name", json::Value("f")}})});
  }
  // Gives "ok", or the error's code and message as one text.
  std::string send(const Command& c) { return TestStore::text_of(s.send(c)); }
  std::string created() { return s.last.created.value_or(""); }
  // The titles in position order; the id settles equal positions, so the result is stable even
  // where keys repeat.
  std::string tasks_of(const std::string& list) {
    return s.query("SELECT title FROM tasks WHERE list_id = '" + list + "' ORDER BY position, id");
  }
  std::string children_of(const std::string& task) {
    // The steps come as title plus done mark, then a slash and four counts: labels, links, Today
    // entries, attachments. "one1 two0/1100" means step one done, step two open, one label, one
    // link and neither of the rest. For a task without steps group_concat gives null, and so the
    // whole text is null.
    return s.query("SELECT (SELECT group_concat(title || is_done, ' ') FROM (SELECT * FROM steps WHERE task_id = '" +
                   task + "' ORDER BY position)) || '/' || (SELECT count(*) FROM task_labels WHERE task_id = '" + task +
                   "') || (SELECT count(*) FROM links WHERE task_id = '" + task + "') || (SELECT count(*) FROM "
                   "today_entries WHERE task_id = '" + task +
                   "') || (SELECT count(*) FROM attachments WHERE task_id = '" + task + "')");
  }
  std::string fields_of(const std::string& task) {
    return s.query("SELECT title, note, is_done, completed_at, is_starred, due_date, reminder_at, reminder_on, "
                   "recurrence_rrule, assignee_user_id, ask_state, json_extract(extra, '$.start_date'), anchor_day "
                   "FROM tasks WHERE id = '" + task + "'");
  }
};

TEST_F(Duplicate, ATaskCopyIsOpenRightBelowItWithItsStepsLabelsAndLinks) {
  ASSERT_EQ(send(cmd::DuplicateTask{"r", "b"}), "ok");
  const std::string copy = created();
  EXPECT_EQ(s.views(), "list:L task:" + copy);
  EXPECT_EQ(s.query("SELECT id FROM tasks WHERE list_id = 'L' ORDER BY position"), "a|b|" + copy + "|c");
  // The source is done, yet the copy shows 0 and a null completion time. The empty second column
  // is the missing note, and the two nulls after the rule are the assignee and the question.
  EXPECT_EQ(fields_of(copy), "Bee,,0,~,1,2026-06-12,2026-06-12T07:00:00.000Z,1,FREQ=WEEKLY,~,~,2026-06-11,12");
  // One label is counted although the source has two label rows: tl-bad was skipped.
  EXPECT_EQ(children_of(copy), "one1 two0/1100");

  ASSERT_EQ(send(cmd::DuplicateTask{"r", "c"}), "ok");  // the last task: after it
  EXPECT_EQ(s.query("SELECT id FROM tasks WHERE list_id = 'L' ORDER BY position DESC LIMIT 1"), created());
  EXPECT_EQ(send(cmd::DuplicateTask{"r", "gone"}), "not_found: task:gone");
}

TEST_F(Duplicate, AListCopyKeepsItsTasksInOrderDoneOnesDone) {
  ASSERT_EQ(send(cmd::DuplicateList{"r", "L", std::nullopt}), "ok");
  const std::string copy = created();
  EXPECT_EQ(s.views(), "lists home lists list:" + copy);
  EXPECT_EQ(s.query("SELECT title, kind, group_id FROM lists WHERE id = '" + copy + "'"), "Groceries copy,user,~");
  EXPECT_EQ(s.query("SELECT id FROM home_order ORDER BY position"), "P|L|" + copy + "|N");
  // The plain tasks carry the helper's default title T, so Bee in the middle shows that the order
  // was kept.
  EXPECT_EQ(tasks_of(copy), "T|Bee|T");
  const std::string b = s.query("SELECT id FROM tasks WHERE list_id = '" + copy + "' AND title = 'Bee'");
  // This differs from the copy of the single task in just two columns: the done mark and the
  // completion time survive here.
  EXPECT_EQ(fields_of(b), "Bee,,1,2026-06-01T10:00:00.000Z,1,2026-06-12,2026-06-12T07:00:00.000Z,1,FREQ=WEEKLY,~,~,"
                          "2026-06-11,12");
  // The source's keys are valid and distinct, so the copies reuse them as they are.
  EXPECT_EQ(s.query("SELECT position FROM tasks WHERE list_id = '" + copy + "' ORDER BY position"), "a0|a1|a2");

  // Spaces around a suffix are trimmed, and a suffix of spaces alone counts as none.
  const std::pair<std::optional<std::string>, const char*> suffixes[] = {{"  (2) ", "Groceries (2)"},
                                                                         {" ", "Groceries copy"}};
  for (const auto& [suffix, title] : suffixes) {
    ASSERT_EQ(send(cmd::DuplicateList{"r", "L", suffix}), "ok");
    EXPECT_EQ(s.query("SELECT title FROM lists WHERE id = '" + created() + "'"), title);
  }
  // A list without a title is still copied; N has no tasks either, so this also covers the copy of
  // an empty list.
  s.exec("UPDATE lists SET title = NULL WHERE id = 'N'");
  ASSERT_EQ(send(cmd::DuplicateList{"r", "N", std::nullopt}), "ok");
  EXPECT_EQ(s.query("SELECT title FROM lists WHERE id = '" + created() + "'"), " copy");
}

TEST_F(Duplicate, CopiesNeverShareAPositionWhereOlderDataDoes) {
  // Task a now has no key at all; SQLite sorts null first, so it remains the first task.
  s.exec("UPDATE tasks SET position = NULL WHERE id = 'a'");
  s.put({task_row("d", "L", "a2"), task_row("e", "L", "zz0")});  // d repeats c's key; e's key is invalid
  ASSERT_EQ(send(cmd::DuplicateList{"r", "L", std::nullopt}), "ok");
  const std::string keys = s.query("SELECT position FROM tasks WHERE list_id = '" + created() + "' ORDER BY position");
  // Five source tasks, a to e, must give five different keys; null keys would not be counted.
  EXPECT_EQ(s.query("SELECT count(DISTINCT position) FROM tasks WHERE list_id = '" + created() + "'"), "5") << keys;
  // Cuts the text at each "|". For the last piece find gives npos, which min turns into the text's
  // length: "a0|a1" is cut into 0 to 2 and 3 to 5, and the next start, 6, ends the loop.
  for (size_t start = 0, end; start < keys.size(); start = end + 1) {
    end = std::min(keys.find('|', start), keys.size());
    EXPECT_TRUE(position::is_valid_position(keys.substr(start, end - start))) << keys;
  }
  // The copies keep the source's order.
  EXPECT_EQ(s.query("SELECT group_concat(t.id, '') FROM (SELECT id FROM tasks WHERE list_id = 'L' ORDER BY position, "
                    "id) t"),
            "abcde");
  EXPECT_EQ(tasks_of(created()), "T|Bee|T|T|T");

  // No key lies between a1 and a1, so the copy of b cannot simply go between its neighbours; the
  // command must still succeed.
  s.exec("UPDATE tasks SET position = 'a1' WHERE id IN ('b', 'c')");  // a task and the next share a key
  // A step with an invalid key and a link with none: their copies take
  // valid keys, in the same order.
  s.put({row(EntityKind::Step, "s3", {{"task_id", json::Value("b")}, {"title", json::Value("three")},
                                      {"is_done", json::Value(false)}, {"position", json::Value("zz0")}})});
  EXPECT_EQ(send(cmd::DuplicateTask{"r", "b"}), "ok");
  const std::string copy = created();
  EXPECT_EQ(s.query("SELECT title FROM steps WHERE task_id = '" + copy + "' ORDER BY position"), "one|two|three");
  for (const char* table : {"steps", "links"}) {
    const std::string keys =
        s.query(std::string("SELECT group_concat(position, ' ') FROM ") + table + " WHERE task_id = '" + copy + "'");
    // With <= an empty result is still checked once, as an invalid empty key, so a table whose
    // copies have no keys fails the test instead of passing unseen.
    for (size_t start = 0, end; start <= keys.size(); start = end + 1) {
      end = std::min(keys.find(' ', start), keys.size());
      EXPECT_TRUE(position::is_valid_position(keys.substr(start, end - start))) << table << ": " << keys;
    }
  }
}

TEST_F(Duplicate, TheInboxAndGroupedListsArePlacedWhereTheyBelong) {
  // The inbox cannot be copied as an inbox: the result is a user list in no group, last on the
  // home screen.
  ASSERT_EQ(send(cmd::DuplicateList{"r", kInbox, std::nullopt}), "ok");
  EXPECT_EQ(s.query("SELECT kind, group_id FROM lists WHERE id = '" + created() + "'"), "user,~");
  EXPECT_EQ(s.query("SELECT id FROM home_order ORDER BY position DESC LIMIT 1"), created());

  s.put({row(EntityKind::Group, "G", {{"title", json::Value("G")}, {"position", json::Value("a3")}}),
         list_row("g1", "One", "a0", "G"), list_row("g2", "Two", "a1", "G")});
  const std::string home = s.query("SELECT count(*) FROM home_order");
  ASSERT_EQ(send(cmd::DuplicateList{"r", "g1", std::nullopt}), "ok");
  // In a group the copy stands between its source and the next member, and as a grouped list it
  // gets no row in the home order.
  EXPECT_EQ(s.query("SELECT id FROM lists WHERE group_id = 'G' ORDER BY position"), "g1|" + created() + "|g2");
  EXPECT_EQ(s.query("SELECT count(*) FROM home_order WHERE id = '" + created() + "'"), "0");
}

TEST_F(Duplicate, TheUsersStarTravelsWithTheCopyInAndOutOfASharedList) {
  s.share("L", "owner");
  // In a shared list the user's star is a row of its own, not a column of the task.
  s.put({row(EntityKind::TaskPersonal, "pa", {{"task_id", json::Value("a")}, {"is_starred", json::Value(true)}})});
  ASSERT_EQ(send(cmd::DuplicateTask{"r", "a"}), "ok");
  EXPECT_EQ(s.query("SELECT is_starred FROM task_personal WHERE task_id = '" + created() + "'"), "1");
  // The star must not leak into the shared task row, where the column stays null.
  EXPECT_EQ(s.query("SELECT is_starred FROM tasks WHERE id = '" + created() + "'"), "~");

  ASSERT_EQ(send(cmd::DuplicateList{"r", "L", std::nullopt}), "ok");  // into a personal list
  // The copied list is personal, so the stars move into the task rows. The four tasks are a, its
  // copy from above, b and c. Bee shows 0 because b has no personal row: the star in its own task
  // row does not count while L is shared.
  EXPECT_EQ(s.query("SELECT title, is_starred FROM tasks WHERE list_id = '" + created() + "' ORDER BY position"),
            "T,1|T,1|Bee,0|T,0");

  // An editor may change tasks but not copy the list; a viewer may not even copy a task within it.
  s.exec("UPDATE sync_streams SET role = 'editor'");
  EXPECT_EQ(send(cmd::DuplicateList{"r", "L", std::nullopt}),
            "owner_required: only the list owner can perform this action");
  s.exec("UPDATE sync_streams SET role = 'viewer'");
  EXPECT_EQ(send(cmd::DuplicateTask{"r", "a"}), "viewer_read_only: viewers cannot edit shared list content");
}

}  // namespace
}  // namespace bx::domain
