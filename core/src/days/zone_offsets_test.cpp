#include "days/zone_offsets.h"

#include <gtest/gtest.h>

#include "base/checked.h"
#include "days/day.h"
#include "days/test_support.h"

namespace bx::days {
namespace {

using testing::kDay;
using testing::kHour;
using testing::utc;

TEST(ZoneOffsets, WallTimesThroughTransitions) {
  // No transitions: the base offset holds.
  const ZoneOffsets fixed{{}, 120};
  EXPECT_EQ(local_instant_to_utc(fixed, "2026-06-10", 9, 0), std::vector<int64_t>{utc("2026-06-10", 7)});

  // Forward at 2026-03-29 01:00 UTC (+60 -> +120): local 02:00..02:59 does not exist.
  // Backward at 2026-10-25 01:00 UTC (+120 -> +60): local 02:00..02:59 happens twice.
  const ZoneOffsets z{{{utc("2026-03-29", 1), 120}, {utc("2026-10-25", 1), 60}}, 60};
  EXPECT_EQ(local_instant_to_utc(z, "2026-03-29", 2, 30), std::vector<int64_t>{});
  EXPECT_EQ(local_instant_to_utc(z, "2026-03-29", 3, 0), std::vector<int64_t>{utc("2026-03-29", 1)});
  EXPECT_EQ(local_instant_to_utc(z, "2026-03-29", 1, 59), std::vector<int64_t>{utc("2026-03-29", 0, 59)});
  EXPECT_EQ(local_instant_to_utc(z, "2026-10-25", 2, 30),
            (std::vector<int64_t>{utc("2026-10-25", 0, 30), utc("2026-10-25", 1, 30)}));
  EXPECT_EQ(local_instant_to_utc(z, "2026-07-01", 9, 0), std::vector<int64_t>{utc("2026-07-01", 7)});
  for (auto [h, m] : {std::pair{24, 0}, {-1, 0}, {0, 60}})
    EXPECT_TRUE(local_instant_to_utc(z, "2026-07-01", h, m).empty());
  EXPECT_TRUE(local_instant_to_utc(z, "2026-02-30", 9, 0).empty());

  EXPECT_EQ(local_time_at(z, utc("2026-03-29", 1)), (LocalTime{"2026-03-29", 3, 0}));
  EXPECT_EQ(local_time_at(z, utc("2026-03-29", 0, 59)), (LocalTime{"2026-03-29", 1, 59}));
  EXPECT_EQ(local_time_at(z, utc("2026-10-25", 1, 30)), (LocalTime{"2026-10-25", 2, 30}));
  EXPECT_EQ(local_time_at(fixed, -1), (LocalTime{"1970-01-01", 1, 59}));
  EXPECT_EQ(local_time_at({{}, -60}, 0), (LocalTime{"1969-12-31", 23, 0}));
  local_time_at(fixed, kI64Max);
  local_time_at({{}, -1440}, kI64Min);
}

TEST(ZoneOffsets, TableExtension) {
  const int64_t cycle = 10227 * kDay;
  // Shorter than 9827 days: taken as it is (but sorted).
  const ZoneOffsets short_table = zone_table({{9 * kDay, 60}, {kDay, 120}}, 30);
  EXPECT_EQ(short_table, (ZoneOffsets{{{kDay, 120}, {9 * kDay, 60}}, 30}));
  EXPECT_TRUE(zone_table({}, 30).transitions.empty());

  // Spanning 9827 days: the first 10227 days come back three times, only past the last entry.
  std::vector<ZoneTransition> stored = {{0, 60}, {100 * kDay, 120}, {9827 * kDay, 60}};
  const ZoneOffsets z = zone_table(stored, 0);
  std::vector<ZoneTransition> want = stored;
  for (int64_t k = 1; k <= 3; ++k)
    for (auto& s : stored)
      if (s.at + k * cycle > 9827 * kDay) want.push_back({s.at + k * cycle, s.offset_min});
  EXPECT_EQ(z.transitions, want);
  EXPECT_EQ(z.transitions.size(), 12u);
  EXPECT_EQ(offset_at(z, -1), 0);
  EXPECT_EQ(offset_at(z, 0), 60);
  EXPECT_EQ(offset_at(z, cycle + 100 * kDay), 120);

  // A copy at or before the last entry is left out.
  EXPECT_EQ(zone_table({{0, 60}, {20000 * kDay, 120}}, 0).transitions,
            (std::vector<ZoneTransition>{{0, 60}, {20000 * kDay, 120}, {2 * cycle, 60}, {3 * cycle, 60}}));

  // Copies that would overflow are skipped; a span that overflows counts as long.
  EXPECT_EQ(zone_table({{kI64Min, 60}, {kI64Max - kDay, 120}}, 0).transitions.size(), 2u);
  EXPECT_EQ(zone_table({{kI64Max - 20000 * kDay, 60}, {kI64Max - kDay, 120}}, 0).transitions.size(), 2u);
}

}  // namespace
}  // namespace bx::days
