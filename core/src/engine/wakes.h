// Reminders, the Today widget, the badge, the daily due summary and the one
// wake time of each reply.
#pragma once

#include "base/result.h"
#include "changes/outcome_builder.h"
#include "base/error.h"
#include "engine/engine.h"

namespace bx::engine {

// Plans reminders, the widget snapshot and the badge, sending each when it
// changed since it was last sent.
Result<void, DomainError> schedule_notifications(Engine& e, bool changed, changes::OutcomeBuilder& o);

// Queues at most one wake_at, always the last effect.
void plan_wake(Engine& e, changes::OutcomeBuilder& o);

// The daily due summary, run by the wake command.
Result<void, DomainError> due_summary(Engine& e, changes::OutcomeBuilder& o);

}  // namespace bx::engine
