#include "engine/dispatch.h"

namespace bx::engine {

Result<Outcome, domain::DomainError> dispatch_command(Engine& engine, Command,
                                                      std::optional<int64_t>) {
  std::lock_guard lock(engine.mutex);
  return err(domain::DomainError::store("storage not ready"));
}

}  // namespace bx::engine
