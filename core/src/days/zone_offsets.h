// ZoneOffsets: the zone table through which local wall times become instants
// and back: the UTC offset changes the host reported (later than now, ascending
// by instant) and the offset that holds before the first of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bx::days {

// From `at` on, `offset_min` holds.
struct ZoneTransition {
  int64_t at = 0;          // ms since the Unix epoch
  int32_t offset_min = 0;
  bool operator==(const ZoneTransition&) const = default;
};

struct ZoneOffsets {
  std::vector<ZoneTransition> transitions;  // ascending by `at`
  int32_t base_offset_min = 0;              // before the first transition, or always
  bool operator==(const ZoneOffsets&) const = default;
};

// A wall time: the local day text, hour 0..23 and minute 0..59.
struct LocalTime {
  std::string day;
  uint8_t hour = 0;
  uint8_t minute = 0;
  bool operator==(const LocalTime&) const = default;
};

// The zone table of a clock: its transitions, sorted, and when they span 9827
// days or more, extended by copies of their first 28 years shifted by one, two
// and three times 28 years (10227 days) past the last one, so that a few
// decades of a zone's rules become a century. Copies that would leave the
// int64 range are skipped.
ZoneOffsets zone_table(std::vector<ZoneTransition> transitions, int32_t current_offset_min);

// The offset in force at instant t: that of the last transition at or before
// t, else the base offset.
int32_t offset_at(const ZoneOffsets& zones, int64_t t);

// The instants at which the wall clock shows `hour`:`minute` on `day`,
// ascending: usually one, none in a gap that a forward change skips, two in
// an hour that a backward change repeats. Empty for an invalid day, hour or
// minute.
std::vector<int64_t> local_instant_to_utc(const ZoneOffsets& zones, std::string_view day, int hour,
                                          int minute);

// The same for the day number of a valid day text, without allocating: the
// wall time is read with the offsets in force a day before, on and a day
// after it, so there are at most three.
struct LocalInstants {
  int64_t at[3];
  size_t count = 0;
  const int64_t* begin() const { return at; }
  const int64_t* end() const { return at + count; }
};
LocalInstants local_instants(const ZoneOffsets& zones, int64_t day_number, int hour, int minute);

// The wall time at an instant.
LocalTime local_time_at(const ZoneOffsets& zones, int64_t instant);
// Its day number alone.
int64_t local_day_at(const ZoneOffsets& zones, int64_t instant);

}  // namespace bx::days
