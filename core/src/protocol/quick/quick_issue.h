// TimeIssue: why a recognised or hand-picked time gives no reminder, written
// as {"type":"passed"|"missing"|"invalid_manual"} or null.
#pragma once

#include <cstdint>

#include "json/fwd.h"

namespace bx {

enum class TimeIssue : uint8_t {
  Passed,         // the time lies before now
  Missing,        // the wall time does not exist on that day (a skipped hour)
  InvalidManual,  // the hand-picked reminder cannot be read or does not exist
};

const json::UnionDef& json_def(TimeIssue*);

}  // namespace bx
