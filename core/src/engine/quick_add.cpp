#include "engine/quick_add.h"

namespace bx::engine {

Result<QuickParse, domain::DomainError> run_quick_add(Engine& engine, const std::string&,
                                                      const QuickOpts&) {
  { std::lock_guard lock(engine.mutex); }
  return err(domain::DomainError::store("storage not ready"));
}

}  // namespace bx::engine
