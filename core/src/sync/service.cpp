#include "sync/service.h"

namespace bx::sync {

Status Service::kick_sync(changes::Scope&, SyncReason) { return Ok{}; }
Status Service::build_poke_request(changes::Scope&) { return Ok{}; }
void Service::cancel_poke(changes::Scope&) {}
Status Service::sync_on_wake(changes::Scope&) { return Ok{}; }
std::optional<int64_t> Service::next_sync_due(changes::Scope&) { return std::nullopt; }
Status Service::sync_push_device(changes::Scope&) { return Ok{}; }

}  // namespace bx::sync
