/*
 * Nothing is planned or queued here: the functions returning a Result succeed at once, and the
 * builder stays untouched.
 */
#include "engine/wakes.h"

namespace bx::engine {

Result<void, DomainError> schedule_notifications(Engine&, bool, changes::OutcomeBuilder&) {
  return Ok{};
}

void plan_wake(Engine&, changes::OutcomeBuilder&) {}

Result<void, DomainError> due_summary(Engine&, changes::OutcomeBuilder&) { return Ok{}; }

}  // namespace bx::engine
