#include "repeat/rule/count.h"

#include <gtest/gtest.h>

namespace bx::repeat {
namespace {

TEST(RuleCount, SetReplacesOnlyCountParts) {
  EXPECT_EQ(set_rule_count("FREQ=DAILY;COUNT=3", 2), "FREQ=DAILY;COUNT=2");
  EXPECT_EQ(set_rule_count("COUNT=10;FREQ=WEEKLY;BYDAY=MO", 9), "COUNT=9;FREQ=WEEKLY;BYDAY=MO");
  EXPECT_EQ(set_rule_count("FREQ=DAILY", 2), "FREQ=DAILY");
  // Not parsed: unknown parts and odd separators stay as written.
  EXPECT_EQ(set_rule_count("FREQ=DAILY;;X=1;COUNT=x", 4), "FREQ=DAILY;;X=1;COUNT=4");
  EXPECT_EQ(set_rule_count("", 4), "");
  EXPECT_EQ(set_rule_count("FREQ=DAILY;count=3", 1), "FREQ=DAILY;count=3");
}

TEST(RuleCount, PrefixedRuleStillCountsDown) {
  // With the prefix glued to the first part, a leading COUNT would never be
  // lowered and the series would never end.
  EXPECT_EQ(set_rule_count("RRULE:COUNT=3;FREQ=DAILY", 2), "RRULE:COUNT=2;FREQ=DAILY");
  EXPECT_EQ(set_rule_count("RRULE:FREQ=DAILY;COUNT=3", 2), "RRULE:FREQ=DAILY;COUNT=2");
  EXPECT_EQ(rule_count_plus_one("RRULE:COUNT=3;FREQ=DAILY"), "RRULE:COUNT=4;FREQ=DAILY");
}

TEST(RuleCount, PlusOneOnlyForReadableCountedRules) {
  EXPECT_EQ(rule_count_plus_one("FREQ=DAILY;COUNT=2"), "FREQ=DAILY;COUNT=3");
  EXPECT_EQ(rule_count_plus_one("FREQ=DAILY"), "FREQ=DAILY");
  EXPECT_EQ(rule_count_plus_one("FREQ=HOURLY;COUNT=2"), "FREQ=HOURLY;COUNT=2");
  // Raising the largest count would make the rule unreadable; it stays.
  EXPECT_EQ(rule_count_plus_one("FREQ=DAILY;COUNT=9223372036854775807"),
            "FREQ=DAILY;COUNT=9223372036854775807");
}

}  // namespace
}  // namespace bx::repeat
