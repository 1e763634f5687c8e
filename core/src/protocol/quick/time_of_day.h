// TimeOfDay: a clock time, written {"hour":..,"minute":..}.
#pragma once

#include <cstdint>

#include "json/fwd.h"

namespace bx {

struct TimeOfDay {
  uint8_t hour = 0;    // 0..23
  uint8_t minute = 0;  // 0..59
  bool operator==(const TimeOfDay&) const = default;
};

const json::StructDef& json_def(TimeOfDay*);

}  // namespace bx
