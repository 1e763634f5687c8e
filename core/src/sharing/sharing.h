// The sharing service: list sharing, share-link joins and push devices. A
// share-link join is answered by the server at once, but the joined list
// only arrives with a later sync; the join waits for it here.
//
// The push-device registration the host asks for is sent to the server once
// per sync replica, as soon as a usable session and a replica id exist: the
// pump offers it after every request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "json/value.h"
#include "net/queue.h"

namespace bx::changes {
struct Scope;
}

namespace bx::sharing {

using Status = Result<void, DomainError>;

struct Sharing {
  explicit Sharing(net::Queue& net) : net(net) {}
  Sharing(const Sharing&) = delete;
  Sharing& operator=(const Sharing&) = delete;

  net::Queue& net;
  uint64_t generation = 0;  // raised when the list-sharing state is reset; carried by its requests
  std::optional<std::string> awaited_list_id;  // the list a join waits for
  bool joining = false;
  std::optional<int64_t> join_deadline;
  std::optional<uint64_t> join_session;  // the sync session that should bring the list
  std::optional<std::string> last_joined_list_id;
  std::optional<std::string> share_error;
  // {"provider", "environment", "token", "locale", "alerts_allowed"}, as
  // the host registered it.
  std::optional<json::Value> push_registration;
  std::optional<std::string> push_registered_for;  // the replica id it was last sent for

  // Whether that list is in the store and live. Nothing is ever awaited
  // before a join can be made, so the stand-in answers no.
  Result<bool, DomainError> joined_list_arrived(changes::Scope& s, const std::string& list_id);

  // The after-command step of a pending join: it ends when the list
  // arrived, and fails when its deadline passed or the sync it waited for
  // ended badly. Either end marks the join preview.
  Status settle_pending_join(changes::Scope& s);

  // Sends the registration once per replica id (PUT "/v1/push-devices/{}")
  // while the session is usable. A replica id that cannot be a path segment
  // sends nothing.
  Status sync_push_device(changes::Scope& s);

  // After a sign-in: the preview of a share-link join kept while signed out
  // starts. List sharing is not built yet, so there is none to start.
  Status resume_pending_join(changes::Scope& s);

  // Signing in or out: drops the list-sharing and push-device requests,
  // resets the list-sharing state and marks the join preview.
  void cancel_sharing_requests(changes::Scope& s);

  // The answers of list-sharing and push-device requests, and their
  // requests that failed at once. A push-device answer changes nothing.
  Status apply_membership_answer(changes::Scope& s, const net::HttpResult& result);

  // The commands the route table gives the sharing service: list sharing,
  // share links, members and push devices. The push-device commands keep
  // the registration; until list sharing lands the others are refused.
#define BX_OWNED_Sharing(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"
};

}  // namespace bx::sharing
