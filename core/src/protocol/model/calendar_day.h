// CalendarDay: the local today spelled out for the Today header.
#pragma once

#include <cstdint>
#include <string>

#include "json/fwd.h"

namespace bx {

struct CalendarDay {
  std::string date;     // the day text
  uint8_t weekday = 0;  // 0 = Sunday
  int32_t year = 0;
  uint8_t month = 1;
  uint8_t day = 1;
  bool operator==(const CalendarDay&) const = default;
};

// {"date","weekday","year","month","day"}
const json::StructDef& json_def(CalendarDay*);

}  // namespace bx
