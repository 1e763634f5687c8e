/*
 * Tests of the single-field task commands, run against a store with tasks in two lists and plan
 * entries for two days. Commands go through `send`, which returns "ok" or the error text, and the
 * results are read back with SQL. The expiry cases rely on the store's fixed clock, 2026-06-10 at
 * 08:00 UTC, which also makes that day "today".
 */
#include "domain/task_fields/task_fields.h"

#include <gtest/gtest.h>

#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;
using store::Row;

// A plan entry has its own id and position, apart from those of its task, so today's order can
// differ from the list's.
Row entry(const char* id, const char* task, const char* day, const char* pos) {
  return row(EntityKind::TodayEntry, id,
             {{"task_id", json::Value(task)}, {"local_date", json::Value(day)}, {"position", json::Value(pos)}});
}

// Inbox tasks a, b and the done c; x in another list. Today plans a, b, c;
// d is planned for tomorrow only.
struct TaskFields : ::testing::Test {
  TestStore s;
  void SetUp() override {
    Row done = task_row("c", kInbox, "a2");
    done.fields.set("is_done", json::Value(true));
    s.put({task_row("a", kInbox, "a0"), task_row("b", kInbox, "a1"), done, task_row("d", kInbox, "a3"),
           task_row("x", "L", "a0"), entry("ea", "a", "2026-06-10", "a0"), entry("eb", "b", "2026-06-10", "a1"),
           entry("ec", "c", "2026-06-10", "a2"), entry("ed", "d", "2026-06-11", "a0")});
  }
  std::string send(const Command& c) { return TestStore::text_of(s.send(c)); }
  std::string tasks() { return s.query(std::string("SELECT id FROM tasks WHERE list_id = '") + kInbox + "' ORDER BY position"); }
  std::string today() {
    return s.query("SELECT task_id FROM today_entries WHERE local_date = '2026-06-10' ORDER BY position");
  }
  // Writes the given SET clause straight into task a, which lets a test set up states without
  // going through a command.
  void question(const char* fields) { s.exec(std::string("UPDATE tasks SET ") + fields + " WHERE id = 'a'"); }
};

TEST_F(TaskFields, ReorderTaskAmongAllTasksOfTheList) {
  // The moves build on each other: a goes last, returns to the front before b, then goes last
  // again because x is not in this list.
  const std::pair<std::optional<std::string>, const char*> moves[] = {
      {std::nullopt, "b|c|d|a"},  // after the last, done tasks included
      {"b", "a|b|c|d"},           // before the first
      {"x", "b|c|d|a"},           // a task of another list: last
  };
  for (const auto& [before, expected] : moves) {
    ASSERT_EQ(send(cmd::ReorderTask{"r", "a", before}), "ok");
    EXPECT_EQ(tasks(), expected) << before.value_or("none");
  }
  EXPECT_EQ(s.views(), std::string("list:") + kInbox);
}

TEST_F(TaskFields, ReorderTodayMovesTheEntryOfTodayEvenForAViewer) {
  ASSERT_EQ(send(cmd::ReorderToday{"r", "c", "a"}), "ok");
  EXPECT_EQ(today(), "c|a|b");
  EXPECT_EQ(s.views(), "today");
  // From c, a, b the entry of c moves to the end, giving a, b, c.
  ASSERT_EQ(send(cmd::ReorderToday{"r", "c", "d"}), "ok");  // d is not planned today: last
  EXPECT_EQ(today(), "a|b|c");
  // Two different refusals: d exists but has no entry today, while "gone" is no task at all and
  // fails at the first lookup.
  EXPECT_EQ(send(cmd::ReorderToday{"r", "d", std::nullopt}), "not_found: That task is not in Today.");
  EXPECT_EQ(send(cmd::ReorderToday{"r", "gone", std::nullopt}), "not_found: task:gone");

  // Puts all tasks into a list the user may only view. The plan can still be reordered, but the
  // same task cannot be moved within its list.
  s.exec("UPDATE tasks SET list_id = 'L'");
  s.share("L", "viewer");
  EXPECT_EQ(send(cmd::ReorderToday{"r", "a", std::nullopt}), "ok");
  EXPECT_EQ(send(cmd::ReorderTask{"r", "a", std::nullopt}), "viewer_read_only: viewers cannot edit shared list content");
}

TEST_F(TaskFields, ClearSourceAlwaysRecordsAChange) {
  question("source_agent = 'bot', source_project = 'p'");
  // The second round finds both fields already null and must still record one change and mark the
  // same views.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(send(cmd::ClearSource{"r", "a"}), "ok");
    EXPECT_EQ(s.query("SELECT source_agent, source_project FROM tasks WHERE id = 'a'"), "~,~");
    EXPECT_EQ(s.last.changes.size(), 1u);
    EXPECT_EQ(s.views(), std::string("task:a list:") + kInbox);
  }
}

TEST_F(TaskFields, StartDateIsARealDayOrNone) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {" 2026-07-01 ", "2026-07-01"}, {" ", "~"}, {"2024-02-29", "2024-02-29"}, {std::nullopt, "~"},
      {"2026-02-30", "invalid: start_date 2026-02-30"}, {" 2026-7-1 ", "invalid: start_date 2026-7-1"},
  };
  for (const auto& [date, expected] : cases) {
    // On success the stored day is compared, read from the row's extras, with "~" for null;
    // otherwise the error text is. The error quotes the date after trimming.
    const std::string r = send(cmd::SetStartDate{"r", "a", date});
    EXPECT_EQ(r == "ok" ? s.query("SELECT json_extract(extra, '$.start_date') FROM tasks WHERE id = 'a'") : r,
              expected)
        << date.value_or("none");
  }
}

TEST_F(TaskFields, AnAnswerIsOneToFourThousandCharactersWithoutControlCharacters) {
  // The limit is met exactly at 4000 and passed at 4001. The second answer is a single character
  // of three bytes between spaces. The refused control characters sit inside the text, where
  // trimming cannot remove them.
  const std::pair<std::string, const char*> answers[] = {
      {std::string(4000, 'y'), "ok"},
      {" \xE6\x97\xA5 ", "ok"},
      {std::string(4001, 'y'), "invalid: invalid_answer"},
      {"  \n ", "invalid: invalid_answer"},
      {"one\rtwo", "invalid: invalid_answer"},
      {"one\x7Ftwo", "invalid: invalid_answer"},
      {"one\xC2\x85two", "invalid: invalid_answer"},
      {"one\ntwo\tthree", "ok"},
  };
  for (const auto& [answer, expected] : answers) {
    // Reopens the question each round, as an accepted answer closes it for the next.
    question("ask_state = 'open', ask_answer = NULL");
    EXPECT_EQ(send(cmd::AnswerQuestion{"r", "a", answer}), expected) << answer.substr(0, 20);
  }
  // The last answer was accepted, so its line feed and tab must be stored unchanged, and one more
  // answer is refused.
  EXPECT_EQ(s.query("SELECT ask_state, ask_answer FROM tasks WHERE id = 'a'"), "answered,one\ntwo\tthree");
  EXPECT_EQ(send(cmd::AnswerQuestion{"r", "a", "again"}), "invalid: question_closed");
}

TEST_F(TaskFields, AQuestionClosesWhenDoneOrAtItsExpiry) {
  // One millisecond ahead of the clock is still open; the same instant is closed. "soon" is no
  // time and sets no limit. The fifth case puts is_done back to 0 after the fourth, so only the
  // capital letter in "Open" can close it.
  const std::pair<const char*, const char*> cases[] = {
      {"ask_state = 'open', ask_expires_at = '2026-06-10T08:00:00.001Z'", "ok"},
      {"ask_state = 'open', ask_expires_at = '2026-06-10T08:00:00.000Z'", "invalid: question_closed"},
      {"ask_state = 'open', ask_expires_at = 'soon'", "ok"},
      {"ask_state = 'open', ask_expires_at = NULL, is_done = 1", "invalid: question_closed"},
      {"ask_state = 'Open', is_done = 0", "invalid: question_closed"},
      {"ask_state = NULL", "invalid: question_closed"},
  };
  for (const auto& [fields, expected] : cases) {
    question(fields);
    EXPECT_EQ(send(cmd::AnswerQuestion{"r", "a", "yes"}), expected) << fields;
  }
}

}  // namespace
}  // namespace bx::domain
