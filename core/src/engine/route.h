// The route table: each command kind to the handler of its owner, as the
// command table's owner column gives it (command/kind.h). Engine commands go
// to the engine's own handlers, data commands through run_dated_command to
// the domain, and the commands of a service to that service's `handle`.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"

namespace bx::changes {
struct Scope;
}

namespace bx::engine {

struct Engine;

// Runs the command's handler; called under the engine lock.
Result<void, DomainError> route_command(Engine& e, changes::Scope& s, const Command& c);

}  // namespace bx::engine
