/*
 * Checks that a clock's transitions, given out of time order, come out sorted by time, with its
 * own offset as the base.
 */
#include "changes/clock.h"

#include <gtest/gtest.h>

namespace bx::changes {
namespace {

TEST(ZoneTable, ClockTransitionsBecomeTheTable) {
  Clock clock;
  clock.utc_offset_min = 60;
  clock.zone_transitions = {{200, 120}, {100, 60}};
  const days::ZoneOffsets z = zone_transitions(clock);
  EXPECT_EQ(z.base_offset_min, 60);
  EXPECT_EQ(z.transitions, (std::vector<days::ZoneTransition>{{100, 60}, {200, 120}}));
}

}  // namespace
}  // namespace bx::changes
