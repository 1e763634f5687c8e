#include "engine/zones.h"

namespace bx::engine {

days::ZoneOffsets zone_transitions(const Clock& clock) {
  std::vector<days::ZoneTransition> stored;
  stored.reserve(clock.zone_transitions.size());
  for (const ZoneTransition& t : clock.zone_transitions) stored.push_back({t.at, t.offset_min});
  return days::zone_table(std::move(stored), clock.utc_offset_min);
}

}  // namespace bx::engine
