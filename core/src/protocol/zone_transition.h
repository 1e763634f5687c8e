// ZoneTransition: a change of the UTC offset at an instant, as the host
// reports them with the clock command.
#pragma once

#include <cstdint>

#include "json/read.h"

namespace bx {

struct ZoneTransition {
  int64_t at = 0;          // ms since the Unix epoch
  int32_t offset_min = 0;  // the offset that holds from `at` on
  bool operator==(const ZoneTransition&) const = default;
};

const json::StructDef& json_def(ZoneTransition*);

}  // namespace bx
