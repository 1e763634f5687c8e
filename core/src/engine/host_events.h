// The commands the engine runs itself (owner Engine in the command table),
// because each one steers several services at once: the host's clock, the
// host's wake timer, a tap on a reminder notification, and add_attachment,
// which copies the picked file into the blob folder before the domain
// writes its row (engine/add_attachment.cpp).
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"

namespace bx::changes {
struct Scope;
}

namespace bx::engine {

struct Engine;

// clock: sets the engine clock, the store's time stamp and zone name; the
// first one sweeps the blob folder; a new local day marks the date views.
// wake: the blob sweep, the due summary, a due sync and the import poll.
// notification_action: "complete" and "snooze" run as data commands under
// request ids made of the task id and the engine time; any other action
// does nothing.
#define BX_OWNED_Engine(N) Result<void, DomainError> handle(Engine& e, changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"

}  // namespace bx::engine
