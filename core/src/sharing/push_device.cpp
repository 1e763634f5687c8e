// Push-device registration.
#include "changes/account.h"
#include "changes/scope.h"
#include "command/command.h"
#include "sharing/sharing.h"

namespace bx::sharing {

namespace {

// The replica id of the stored account, if any.
Result<std::optional<std::string>, DomainError> stored_replica_id(changes::Scope& s) {
  BX_LET(store::SyncMeta meta, changes::load_account(s));
  return std::move(meta.replica_id);
}

}  // namespace

// Sends the registration only when there is one, the net is usable and this replica has not been
// registered yet. In other cases it does nothing, so it can be called repeatedly.
Status Sharing::sync_push_device(changes::Scope& s) {
  if (!push_registration || !net.usable()) return Ok{};
  BX_LET(std::optional<std::string> replica, stored_replica_id(s));
  if (!replica || push_registered_for == *replica) return Ok{};
  auto segment = net::path_segment(*replica);
  if (!segment) return Ok{};
  // Marked before the answer comes, so further calls do not send the same registration again. A
  // changed replica id no longer equals the mark and leads to a new PUT.
  push_registered_for = std::move(*replica);
  return send(s, net::new_http_request("PUT", "/v1/push-devices/" + *segment, *push_registration, true),
              purpose(net::SharingKind::RegisterPushDevice));
}

Status Sharing::handle(changes::Scope& s, const cmd::RegisterPushDevice& c) {
  json::Value registration = json::Value::object();
  registration.set("provider", c.provider);
  registration.set("environment", c.environment);
  registration.set("token", c.token);
  registration.set("locale", c.locale);
  registration.set("alerts_allowed", c.alerts_allowed);
  push_registration = std::move(registration);
  // Without the mark, even an unchanged registration is sent again.
  push_registered_for.reset();
  return sync_push_device(s);
}

Status Sharing::handle(changes::Scope& s, const cmd::UnregisterPushDevice&) {
  // Both fields are cleared before the early returns, so sync_push_device stays quiet even when no
  // DELETE can be sent.
  push_registration.reset();
  push_registered_for.reset();
  BX_LET(const std::optional<std::string> replica, stored_replica_id(s));
  if (!replica) return Ok{};
  auto segment = net::path_segment(*replica);
  if (!segment) return Ok{};
  return send(s, net::new_http_request("DELETE", "/v1/push-devices/" + *segment, std::nullopt, true),
              purpose(net::SharingKind::UnregisterPushDevice));
}

}  // namespace bx::sharing
