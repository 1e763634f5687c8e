// Scope: what a service or handler receives for one command, HTTP answer or
// the opening: the store handle, the engine clock and the outcome being
// built. Services own their own state; everything else they need of the
// engine comes through here, never through the engine itself.
#pragma once

#include "base/error.h"
#include "changes/clock.h"
#include "changes/outcome_builder.h"
#include "store/handle.h"

namespace bx::changes {

struct Scope {
  // Locked briefly, by whoever reads or writes; never held across a call
  // into another service (the lock is not re-entrant). Shared, so that work
  // outliving the command (a sync session) can keep it.
  const store::SharedStore& store;
  const Clock& clock;
  OutcomeBuilder& outcome;
};

}  // namespace bx::changes
