// The after-command pump: the background work that every command, HTTP
// answer and the opening end with (a pending share-link join, push-device
// registration, reminders, widget and badge, import sign-in state,
// attachment transfers, the next wake time).
#pragma once

#include "base/result.h"
#include "changes/outcome_builder.h"
#include "base/error.h"
#include "engine/engine.h"
#include "protocol/outcome/outcome.h"

namespace bx::engine {

// Runs under the engine lock held by the caller. The first failing step ends
// the pump; the outcome is then dropped.
Result<Outcome, DomainError> pump_background(Engine& e, changes::OutcomeBuilder o);

}  // namespace bx::engine
