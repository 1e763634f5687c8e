// ZoneTransition as the host reports it with the clock command: the day
// toolkit's type, read by the shared reader.
#pragma once

#include "days/zone_offsets.h"
#include "json/fwd.h"

namespace bx {

using days::ZoneTransition;

}  // namespace bx

namespace bx::days {

// "struct ZoneTransition": `at` and `offset_min`, both required.
const json::StructDef& json_def(ZoneTransition*);

}  // namespace bx::days
