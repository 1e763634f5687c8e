// The after-command pump: the background work that every command, HTTP
// answer and the opening end with (requests a failed request could not
// hand over, a pending share-link join, push-device registration,
// reminders, widget and badge, import sign-in state, attachment transfers,
// the next wake time).
#pragma once

#include "base/result.h"
#include "changes/outcome_builder.h"
#include "base/error.h"
#include "engine/engine.h"
#include "protocol/outcome/outcome.h"

namespace bx::engine {

// Runs under the engine lock held by the caller, asking each service in
// turn. The first failing step ends the pump; the outcome is then dropped.
Result<Outcome, DomainError> pump_background(Engine& e, changes::OutcomeBuilder o);

// A request failed and its outcome is dropped; passes the error through.
// Work it already handed out is not lost with it: the `http` requests it
// issued (the queue counts them as out with the host) and the secrets it
// handed over go out again with the next pump.
DomainError drop_outcome(Engine& e, changes::OutcomeBuilder& o, DomainError error);

}  // namespace bx::engine
