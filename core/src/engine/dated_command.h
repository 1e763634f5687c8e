// The road of every data command: today's date and the zone table from the
// engine clock, the store lock, the request's receipt, the domain's handlers
// and commit, then the views the committed change touches.
#pragma once

#include <string>

#include "base/result.h"
#include "changes/outcome_builder.h"
#include "command/command.h"
#include "base/error.h"
#include "domain/outcome.h"
#include "engine/engine.h"

namespace bx::engine {

// Runs one data command with today's date. A request id answered within
// the last 24 hours runs nothing: the outcome takes the stored created id.
Result<void, DomainError> run_dated_command(Engine& e, const Command& c, const std::string& request_id,
                                                    changes::OutcomeBuilder& o);

// Folds a committed command into the outcome: its created id, the views it
// marked, those its rows and setting keys touch, `sync`; then kicks a sync.
Result<void, DomainError> apply_batch_outcome(Engine& e, domain::AppliedCommand applied,
                                                      changes::OutcomeBuilder& o);

}  // namespace bx::engine
