// The zone table of the engine clock: the transitions of the last clock
// command, extended over a century, with the current UTC offset. Quick add
// and the data commands turn local wall times into instants through it.
#pragma once

#include "days/zone_offsets.h"
#include "engine/engine.h"

namespace bx::engine {

days::ZoneOffsets zone_transitions(const Clock& clock);

}  // namespace bx::engine
