/*
 * Each call builds the table anew from the given clock.
 */
#include "engine/zones.h"

namespace bx::engine {

days::ZoneOffsets zone_transitions(const Clock& clock) {
  return days::zone_table(clock.zone_transitions, clock.utc_offset_min);
}

}  // namespace bx::engine
