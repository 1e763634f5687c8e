// The host HTTP queue: the engine sends no request of its own; each one
// leaves as an `http` effect and its answer comes back as a `complete`
// request, matched here to the request it answers. Nothing is queued until
// a session exists, so no answer matches yet.
#pragma once

#include <string>

#include "base/error.h"
#include "base/result.h"
#include "protocol/http_answer.h"

namespace bx::changes {
struct Scope;
}

namespace bx::net {

struct Queue {
  std::string web_origin;  // the service's address; request paths are relative to it

  // Matches the answer to the waiting request `id` and routes it by the
  // request's purpose. With nothing in flight: "storage not ready".
  Result<void, DomainError> complete(changes::Scope& s, const std::string& id, HttpAnswer answer);
};

}  // namespace bx::net
