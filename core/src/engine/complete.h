// Answers to the engine's HTTP requests, routed by the purpose of the request
// they answer.
#pragma once

#include <string>

#include "base/result.h"
#include "base/error.h"
#include "engine/engine.h"
#include "protocol/outcome/outcome.h"
#include "protocol/request/http_answer.h"

namespace bx::engine {

// Matches the answer to the waiting request `id`, routes it, and runs the
// after-command pump; takes the engine lock itself. An answer no request
// waits for (cancelled, answered twice, from before a restart) changes
// nothing and is answered like any other.
Result<Outcome, DomainError> complete_http(Engine& engine, const std::string& id,
                                                   HttpAnswer answer);

}  // namespace bx::engine
