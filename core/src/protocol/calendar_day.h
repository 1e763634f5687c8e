// CalendarDay: the local today spelled out for the Today header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/writer.h"

namespace bx {

struct CalendarDay {
  std::string date;     // the day text
  uint8_t weekday = 0;  // 0 = Sunday
  int32_t year = 0;
  uint8_t month = 1;
  uint8_t day = 1;
  bool operator==(const CalendarDay&) const = default;
};

// "today_date": {"date","weekday","year","month","day"} or null.
void write_today_date(json::Writer& w, const std::optional<CalendarDay>& d);

}  // namespace bx
