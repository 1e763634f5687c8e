#include "net/queue.h"

#include "changes/scope.h"

namespace bx::net {

Result<void, DomainError> Queue::complete(changes::Scope&, const std::string&, HttpAnswer) {
  return err(changes::not_ready());
}

}  // namespace bx::net
