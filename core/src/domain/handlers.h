// The domain's command handlers, one `handle` per data command the route
// table gives the domain (owner Domain in command/commands.def), declared
// from that table; each is defined in the file of its area (tasks, lists,
// steps, labels, links, settings, repeat, task fields, restore, duplicate,
// assignee, batch). A handler validates and collects the command's changes
// into the outcome; the entry commits them.
#pragma once

#include "command/kind.h"
#include "domain/try.h"

namespace bx::domain {

class DomainCtx;
struct DomainOutcome;

#define BX_OWNED_Domain(N) Status handle(DomainCtx& ctx, const cmd::N& c, DomainOutcome& outcome);
#include "command/owned.inc"

}  // namespace bx::domain
