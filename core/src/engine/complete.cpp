#include "engine/complete.h"

#include "engine/pump.h"

namespace bx::engine {

Result<Outcome, DomainError> complete_http(Engine& engine, const std::string& id, HttpAnswer answer) {
  std::lock_guard lock(engine.mutex);
  changes::OutcomeBuilder o;
  changes::Scope s = engine.scope(o);
  BX_TRY(engine.net.complete(s, id, std::move(answer)));
  return pump_background(engine, std::move(o));
}

}  // namespace bx::engine
