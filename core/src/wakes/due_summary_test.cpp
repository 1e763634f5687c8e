/*
 * Checks the fallbacks of the summary settings against valid and malformed device values, then the
 * counts, order and titles of a summary over a small set of tasks. Each settings case and the
 * empty summary use their own store, so no value leaks from one to the next.
 */
#include "wakes/due_summary.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::wakes {
namespace {

using read::testing::kToday;

TEST(DueSummarySettings, OffAndEightOClockUnlessValid) {
  struct Case {
    const char* on;    // JSON values; null for none
    const char* time;
    const char* sent;
    bool enabled;
    int32_t minutes;
    std::optional<std::string> sent_day;
  };
  // "07:30" is 450 minutes. "8:00" lacks a digit, "24:00" and "07:60" are out of range, and a bare
  // 450 is no string, so these give 480. The quoted "true" and the number 1 do not switch the
  // summary on.
  for (const Case& c : {
           Case{nullptr, nullptr, nullptr, false, 480, std::nullopt},
           {"true", R"("07:30")", R"("2026-06-10")", true, 450, "2026-06-10"},
           {R"("true")", R"("8:00")", "20260610", false, 480, std::nullopt},
           {"1", R"("24:00")", "null", false, 480, std::nullopt},
           {"false", R"("07:60")", R"("")", false, 480, ""},
           {"true", "450", nullptr, true, 480, std::nullopt},
       }) {
    read::testing::TestStore db;
    if (c.on) db.device("due_summary", c.on);
    if (c.time) db.device("due_summary_time", c.time);
    if (c.sent) db.device("due_summary_sent_day", c.sent);
    const DueSummarySettings s = read_due_summary_settings(db.c);
    EXPECT_EQ(s.enabled, c.enabled) << c.on;
    EXPECT_EQ(s.minutes, c.minutes) << c.time;
    EXPECT_EQ(s.sent_day, c.sent_day) << c.sent;
  }
}

TEST(DueSummary, CountsAndTheFirstThreeTitles) {
  read::testing::TestStore db;
  // Stored roughly in reverse of the expected order, so a missing sort would show in the titles.
  db.task("e", R"({"title":"E","due_date":"2026-06-10","position":"b"})");
  db.task("d", R"({"title":"D","due_date":"2026-06-10","position":"a"})");
  // The time part makes this text longer than those of "a" and "b", so it sorts after both
  // although the day is the same.
  db.task("c", R"({"title":"C","due_date":"2026-06-09T10:00:00Z"})");
  db.task("b", R"({"due_date":"2026-06-09"})");
  db.task("a", R"({"title":"A","due_date":"2026-06-09"})");
  // This task and the three after it must not count: a later day, a done task, a text that is no
  // day, and no due date.
  db.task("later", R"({"title":"Later","due_date":"2026-06-11"})");
  db.task("done", R"({"title":"Done","due_date":"2026-06-01","is_done":true})");
  db.task("word", R"({"title":"Word","due_date":"tomorrow"})");
  db.task("none", R"({"title":"None"})");
  auto s = collect_due_summary(db.c, std::string(kToday));
  ASSERT_TRUE(s);
  // Equal due texts go by position (none first), then id.
  EXPECT_EQ(*s, (DueSummary{std::string(kToday), 2, 3, 5, {"A", "", "C"}}));

  read::testing::TestStore empty;
  EXPECT_EQ(*collect_due_summary(empty.c, std::string(kToday)), (DueSummary{std::string(kToday), 0, 0, 0, {}}));
}

}  // namespace
}  // namespace bx::wakes
