// Helpers shared by the day toolkit's tests: instants of wall times in UTC.
#pragma once

#include <cstdint>
#include <string_view>

#include "days/day.h"

namespace bx::days::testing {

constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 24 * kHour;

// The instant of day `day` (a valid day text) at hour:minute UTC.
inline int64_t utc(std::string_view day, int hour, int minute = 0) {
  return *parse_day(day) * kDay + hour * kHour + minute * 60000;
}

}  // namespace bx::days::testing
