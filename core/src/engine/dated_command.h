// The road of every data command: today's date and the zone table from the
// engine clock, the store lock, the request's receipt, the domain's handler
// and commit, then the views the committed change touches and a sync kick.
#pragma once

#include <string>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "domain/context.h"
#include "domain/outcome.h"

namespace bx::changes {
struct Scope;
}

namespace bx::engine {

struct Engine;

// Today, the zone table and now, from the engine clock.
domain::CommandClock command_clock(const Engine& e);

// Runs one data command with today's date. A request id answered within
// the last 24 hours runs nothing: the outcome takes the stored created id.
Result<void, DomainError> run_dated_command(Engine& e, changes::Scope& s, const Command& c,
                                            const std::string& request_id);

// Folds a committed command into the outcome: its created id, the views it
// marked, those its rows and setting keys touch, `sync`; shows its change
// set to the kept snapshot (read/snapshot_cache.h) and the task watch
// (wakes/task_watch.h), so neither reads the store again; then kicks a
// sync.
Result<void, DomainError> apply_batch_outcome(Engine& e, changes::Scope& s, domain::AppliedCommand applied);

}  // namespace bx::engine
