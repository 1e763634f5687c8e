// QueryContext: the clock facts of one query, handed in by the engine.
#pragma once

#include <cstdint>
#include <string>

#include "changes/clock.h"

namespace bx::read {

struct QueryContext {
  std::string today;           // the local day text
  int64_t now_ms = 0;          // ms since the Unix epoch
  int32_t utc_offset_min = 0;  // local day = floor((instant + offset * 60000) / 86400000)
  bool import_on = true;       // the import feature is offered
};

// The context at the engine clock's present moment.
inline QueryContext clock_context(const changes::Clock& clock) {
  return {changes::local_today(clock), clock.now_ms, clock.utc_offset_min, true};
}

}  // namespace bx::read
