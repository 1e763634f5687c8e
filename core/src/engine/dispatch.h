// Dispatch of one command and the host events.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "command/command.h"
#include "domain/error.h"
#include "engine/engine.h"
#include "protocol/outcome.h"

namespace bx::engine {

// Runs one command under the engine lock. `now`, when given, moves the clock
// first for the commands that run at the request's time.
Result<Outcome, domain::DomainError> dispatch_command(Engine& engine, Command command,
                                                      std::optional<int64_t> now);

}  // namespace bx::engine
