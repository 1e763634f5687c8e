#include "engine/views.h"

namespace bx::engine {

namespace {
domain::DomainError not_served() { return domain::DomainError::store("storage not ready"); }
}  // namespace

Result<ViewModel, domain::DomainError> handle_query(Engine& engine, const Query&) {
  std::lock_guard lock(engine.mutex);
  return err(not_served());
}

Result<View, domain::DomainError> handle_view(Engine& engine, const ViewKey&) {
  std::lock_guard lock(engine.mutex);
  return err(not_served());
}

Result<AccountReply, domain::DomainError> account_reply(Engine& engine) {
  std::lock_guard lock(engine.mutex);
  return err(not_served());
}

}  // namespace bx::engine
