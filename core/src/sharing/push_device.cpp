// Push-device registration.
#include "changes/scope.h"
#include "command/command.h"
#include "sharing/sharing.h"
#include "store/error.h"
#include "store/sync_meta.h"

namespace bx::sharing {

namespace {

// The replica id of the stored account, if any.
Result<std::optional<std::string>, DomainError> stored_replica_id(changes::Scope& s) {
  auto guard = s.store->lock();
  auto meta = store::load_sync_meta(guard.conn());
  if (!meta) return err(store::store_error_to_domain(meta.error()));
  return std::move(meta->replica_id);
}

}  // namespace

Status Sharing::sync_push_device(changes::Scope& s) {
  if (!push_registration || !net.usable()) return Ok{};
  auto replica = stored_replica_id(s);
  if (!replica) return err(std::move(replica).error());
  if (!*replica || push_registered_for == **replica) return Ok{};
  auto segment = net::path_segment(**replica);
  if (!segment) return Ok{};
  push_registered_for = std::move(**replica);
  net::HttpRequest request =
      net::new_http_request("PUT", "/v1/push-devices/" + *segment, *push_registration, true);
  net::purpose::Sharing purpose{net::SharingKind::RegisterPushDevice, generation};
  for (const net::HttpResult& r : net.send_request(std::move(request), purpose, s.clock.now_ms, s.outcome))
    BX_TRY(apply_membership_answer(s, r));
  return Ok{};
}

Status Sharing::handle(changes::Scope& s, const cmd::RegisterPushDevice& c) {
  json::Value registration = json::Value::object();
  registration.set("provider", c.provider);
  registration.set("environment", c.environment);
  registration.set("token", c.token);
  registration.set("locale", c.locale);
  registration.set("alerts_allowed", c.alerts_allowed);
  push_registration = std::move(registration);
  push_registered_for.reset();
  return sync_push_device(s);
}

Status Sharing::handle(changes::Scope& s, const cmd::UnregisterPushDevice&) {
  push_registration.reset();
  push_registered_for.reset();
  auto replica = stored_replica_id(s);
  if (!replica) return err(std::move(replica).error());
  if (!*replica) return Ok{};
  auto segment = net::path_segment(**replica);
  if (!segment) return Ok{};
  net::HttpRequest request = net::new_http_request("DELETE", "/v1/push-devices/" + *segment, std::nullopt, true);
  net::purpose::Sharing purpose{net::SharingKind::UnregisterPushDevice, generation};
  for (const net::HttpResult& r : net.send_request(std::move(request), purpose, s.clock.now_ms, s.outcome))
    BX_TRY(apply_membership_answer(s, r));
  return Ok{};
}

}  // namespace bx::sharing
