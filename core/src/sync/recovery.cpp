// The recovery of changes the server refused: there are none before a sync,
// so each command is refused until the sync session lands.
#include "changes/scope.h"
#include "sync/service.h"

namespace bx::sync {

BX_NOT_READY_HANDLER(Service, UseMine)
BX_NOT_READY_HANDLER(Service, SendAnyway)
BX_NOT_READY_HANDLER(Service, CopyDeadToTasks)
BX_NOT_READY_HANDLER(Service, DiscardDead)
BX_NOT_READY_HANDLER(Service, Redownload)
BX_NOT_READY_HANDLER(Service, LoadOlder)

}  // namespace bx::sync
