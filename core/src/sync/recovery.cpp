// The recovery of changes the server refused: there are none before the
// exchange lands, so those commands are refused until it does. Loading a
// list's older history is queued for the next session.
#include "changes/scope.h"
#include "command/command.h"
#include "sync/service.h"

namespace bx::sync {

BX_NOT_READY_HANDLER(Service, UseMine)
BX_NOT_READY_HANDLER(Service, SendAnyway)
BX_NOT_READY_HANDLER(Service, CopyDeadToTasks)
BX_NOT_READY_HANDLER(Service, DiscardDead)
BX_NOT_READY_HANDLER(Service, Redownload)

Status Service::handle(changes::Scope& s, const cmd::LoadOlder& c) { return queue_load_older(s, c.list_id); }

}  // namespace bx::sync
