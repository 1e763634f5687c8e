// Dispatch of one command: the clock, host events, notification taps and
// permission changes are handled here; data commands run with today's date
// through run_dated_command; the command groups of sign-in, recovery,
// imports, assistants, sharing and attachments go to their owners.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "changes/outcome_builder.h"
#include "command/command.h"
#include "base/error.h"
#include "engine/dated_command.h"
#include "engine/engine.h"
#include "protocol/outcome/outcome.h"

namespace bx::engine {

// Runs one command under the engine lock. `now`, when given, moves the clock
// first for the commands that run at the request's time.
Result<Outcome, DomainError> dispatch_command(Engine& engine, Command command,
                                                      std::optional<int64_t> now);

// Whether the command runs at the request's time (its `now` moves the clock).
bool moves_clock(CommandKind kind);

}  // namespace bx::engine
