#include "sync/service.h"

namespace bx::sync {

Status Service::kick_sync(changes::Scope&, SyncReason) { return Ok{}; }
Status Service::build_poke_request(changes::Scope&) { return Ok{}; }
void Service::cancel_poke(changes::Scope&) {}
Status Service::sync_on_wake(changes::Scope&) { return Ok{}; }
std::optional<int64_t> Service::next_sync_due(changes::Scope&) { return std::nullopt; }
Status Service::sync_push_device(changes::Scope&) { return Ok{}; }

Status Service::handle(changes::Scope& s, const cmd::Foreground&) {
  in_foreground = true;
  BX_TRY(kick_sync(s, SyncReason::Foreground));
  return build_poke_request(s);
}

Status Service::handle(changes::Scope& s, const cmd::Background&) {
  in_foreground = false;
  cancel_poke(s);
  return Ok{};
}

Status Service::handle(changes::Scope& s, const cmd::SyncNow&) { return kick_sync(s, SyncReason::Explicit); }
Status Service::handle(changes::Scope& s, const cmd::PushWake&) { return kick_sync(s, SyncReason::Push); }

}  // namespace bx::sync
