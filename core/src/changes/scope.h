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

// The refusal of a command or answer whose subsystem has nothing to serve it
// with yet: the engine behaves as one that was never signed in.
inline DomainError not_ready() { return DomainError::store("storage not ready"); }

}  // namespace bx::changes

// Defines the handler of command N of `Service` as that refusal, for the
// commands of a service that all wait for a signed-in session:
//
//   #define BX_OWNED_Import(N) BX_NOT_READY_HANDLER(ImportPoll, N)
//   #include "command/owned.inc"
#define BX_NOT_READY_HANDLER(Service, N)                                                      \
  ::bx::Result<void, ::bx::DomainError> Service::handle(::bx::changes::Scope&, const ::bx::cmd::N&) { \
    return ::bx::err(::bx::changes::not_ready());                                             \
  }
