// Dispatch of one command: under the engine lock, the request's time moves
// the clock for the commands whose route says so, the route table runs the
// command's owner, and the after-command pump finishes the outcome.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/result.h"
#include "command/command.h"
#include "engine/engine.h"
#include "protocol/outcome/outcome.h"

namespace bx::engine {

// Runs one command. `now`, when given, moves the clock first for the
// commands that run at the request's time (moves_clock, command/kind.h).
// A failing command drops its outcome; what it changed before failing stays.
Result<Outcome, DomainError> dispatch_command(Engine& engine, Command command, std::optional<int64_t> now);

}  // namespace bx::engine
