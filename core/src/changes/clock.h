// Clock: the engine's time, as the host last reported it. It stands still
// between a `clock` command and the next command that moves it; every
// handler reads today's date and the zone table from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "changes/outcome_builder.h"
#include "days/zone_offsets.h"

namespace bx::changes {

struct Clock {
  int64_t now_ms = 0;          // ms since the Unix epoch (UTC)
  int32_t utc_offset_min = 0;  // local day = floor((now + offset * 60000) / 86400000)
  std::string locale;
  std::vector<days::ZoneTransition> zone_transitions;  // only those later than now
};

// The local day of `now_ms`, as "YYYY-MM-DD".
std::string local_today(const Clock& clock);

// The zone table of the clock: the transitions of the last clock command,
// extended over a century, with the current UTC offset. Quick add and the
// data commands turn local wall times into instants through it.
days::ZoneOffsets zone_transitions(const Clock& clock);

// A new local day makes every date-dependent view stale: when the local day
// of `clock` is no longer `before`, pushes today and the date views.
void mark_day_change(const std::string& before, const Clock& clock, OutcomeBuilder& o);

}  // namespace bx::changes
