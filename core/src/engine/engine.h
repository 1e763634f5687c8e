// Engine: the in-memory state of an open engine, held by the engine thread
// behind the engine mutex; every request handler locks it for its run.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/zone_transition.h"

namespace bx::engine {

struct Clock {
  int64_t now_ms = 0;
  int32_t utc_offset_min = 0;
  std::string locale;
  std::vector<ZoneTransition> zone_transitions;  // only those later than now
};

struct Engine {
  std::mutex mutex;
  Clock clock;
};

}  // namespace bx::engine
