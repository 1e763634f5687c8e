#include "engine/complete.h"

namespace bx::engine {

Result<Outcome, DomainError> complete_http(Engine& engine, const std::string&, HttpAnswer) {
  std::lock_guard lock(engine.mutex);
  return err(DomainError::store("storage not ready"));
}

}  // namespace bx::engine
