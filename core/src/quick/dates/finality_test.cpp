#include "quick/dates/finality.h"

#include <gtest/gtest.h>

#include "days/day.h"

namespace bx::quick {
namespace {

bool final_at_end(std::string_view text, std::string_view key, std::vector<std::string> kept = {}) {
  return date_chip_is_final(text, key, text.size(), "2026-06-10", kept);
}

TEST(Finality, PhrasesThatMayStillGrow) {
  EXPECT_FALSE(final_at_end("meeting next fri", "next fri"));
  EXPECT_TRUE(final_at_end("meeting tomorrow", "tomorrow"));
  EXPECT_FALSE(final_at_end("due may 1", "may 1"));
  EXPECT_TRUE(final_at_end("due may 5", "may 5"));
  EXPECT_FALSE(final_at_end("计划下周", "下周"));
  EXPECT_FALSE(final_at_end("in 3 day", "in 3 day"));
  EXPECT_TRUE(final_at_end("in 3 days", "in 3 days"));
  EXPECT_FALSE(final_at_end("5月1", "5月1"));
  EXPECT_TRUE(final_at_end("5月1日", "5月1日"));
  // The digits share their matches but not their days: "12/00" is no day,
  // "12/01" is; no digit makes a day of "2/3".
  EXPECT_FALSE(final_at_end("due 12/0", "12/0"));
  EXPECT_TRUE(final_at_end("due 2/3", "2/3"));
  // A phrase the user kept as text does not count as the longer date.
  EXPECT_TRUE(final_at_end("meeting next fri", "next fri", {"next friday"}));
  EXPECT_FALSE(final_at_end("meeting next fri", "next fri", {"19:next friday"}));
}

TEST(Finality, PhrasesFollowedByMoreText) {
  EXPECT_FALSE(date_chip_is_final("may 15, x", "may 15", 6, "2026-06-10", {}));
  EXPECT_TRUE(date_chip_is_final("may 15 x", "may 15", 6, "2026-06-10", {}));
  EXPECT_TRUE(date_chip_is_final("fri, x", "fri", 3, "2026-06-10", {}));
  EXPECT_TRUE(date_chip_is_final("x, y", "", 0, "2026-06-10", {}));
}

TEST(Finality, AmbiguousDatesNeverCount) {
  // "sat" + "urday" reads "saturday"; "sa" + "t" only reaches the ambiguous "sat".
  EXPECT_FALSE(final_at_end("clean sat", "sat"));
  EXPECT_FALSE(first_new_date("clean sat", "2026-06-10", {}));
  EXPECT_EQ(days::format_day(first_new_date("clean saturday", "2026-06-10", {})->day), "2026-06-13");
  EXPECT_FALSE(first_new_date("tomorrow", "2026-06-10", {"Tomorrow"}));
  EXPECT_TRUE(first_new_date("tomorrow", "2026-06-10", {"0:tomorrow"}));
}

}  // namespace
}  // namespace bx::quick
