/*
 * Derives the local day and the zone table from the clock the host reports. For mark_day_change,
 * local_today must be taken before the clock moves and passed in afterwards.
 */
#include "changes/clock.h"

#include "days/day.h"

namespace bx::changes {

std::string local_today(const Clock& clock) { return days::local_day_text(clock.now_ms, clock.utc_offset_min); }

days::ZoneOffsets zone_transitions(const Clock& clock) {
  return days::zone_table(clock.zone_transitions, clock.utc_offset_min);
}

void mark_day_change(const std::string& before, const Clock& clock, OutcomeBuilder& o) {
  if (local_today(clock) == before) return;
  push_changed_view(o, ViewKey::of(ViewKind::Today));
  push_changed_views(o, date_views());
}

}  // namespace bx::changes
