#include "engine/open.h"

namespace bx::engine {

Result<Opened, domain::DomainError> open_engine(EngineOptions options) {
  Opened opened{std::make_unique<Engine>(), Outcome{}};
  Clock& clock = opened.engine->clock;
  clock.now_ms = options.now_ms;
  clock.utc_offset_min = options.utc_offset_min;
  return opened;
}

}  // namespace bx::engine
