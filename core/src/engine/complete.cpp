#include "engine/complete.h"

namespace bx::engine {

Result<Outcome, domain::DomainError> complete_http(Engine& engine, const std::string&, HttpAnswer) {
  std::lock_guard lock(engine.mutex);
  return err(domain::DomainError::store("storage not ready"));
}

}  // namespace bx::engine
