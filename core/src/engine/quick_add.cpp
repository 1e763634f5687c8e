/*
 * Copies the time, local day and zone offsets under one lock, so that all three belong to the same
 * clock state, then parses from the copies.
 */
#include "engine/quick_add.h"

#include "quick/entry/entry.h"

namespace bx::engine {

Result<QuickParse, DomainError> run_quick_add(Engine& engine, const std::string& text,
                                                      const QuickOpts& opts) {
  int64_t now = 0;
  std::string today;
  days::ZoneOffsets zones;
  {
    std::lock_guard lock(engine.mutex);
    now = engine.clock.now_ms;
    today = changes::local_today(engine.clock);
    zones = changes::zone_transitions(engine.clock);
  }
  return quick::parse_quick_add(quick::quick_input_from_opts(text, today, now, zones, opts));
}

}  // namespace bx::engine
