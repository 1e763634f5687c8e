// Shared by the tests of the clock phrases, the schedule and the entry: a
// Paris-like zone and instants written as UTC wall times.
#pragma once

#include <string_view>

#include "days/day.h"
#include "days/zone_offsets.h"

namespace bx::quick::test {

// "YYYY-MM-DD HH:MM[:SS]" read as UTC.
inline int64_t utc(std::string_view t) {
  const int64_t day = *days::parse_day(t.substr(0, 10));
  auto two = [&](size_t at) { return int64_t((t[at] - '0') * 10 + (t[at + 1] - '0')); };
  const int64_t seconds = t.size() >= 19 ? two(17) : 0;
  return day * 86400000 + ((two(11) * 60 + two(14)) * 60 + seconds) * 1000;
}

// +60 in winter, +120 from the last Sunday of March (01:00 UTC) to the last
// Sunday of October.
inline const days::ZoneOffsets& paris() {
  static const days::ZoneOffsets zones{
      {{utc("2026-03-29 01:00"), 120}, {utc("2026-10-25 01:00"), 60}, {utc("2027-03-28 01:00"), 120},
       {utc("2027-10-31 01:00"), 60}},
      60};
  return zones;
}

}  // namespace bx::quick::test
