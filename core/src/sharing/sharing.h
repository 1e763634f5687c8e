// The sharing service: list sharing (share links, members and roles,
// leaving), share-link joins and push devices.
//
// A command changes the state in memory, marks the views that show it and
// usually sends one request; its answer comes back later through the
// engine's answer routing to apply_membership_answer. Every request carries
// the sharing generation, which a reset (a session starting or ending)
// raises, so that answers of an earlier session are dropped.
//
// Member requests carry the access epoch of the member they change (the
// header "X-Access-Epoch" on a removal or a leave, the body's
// "access_epoch" on a role change). When none is known, or the server
// finds it stale ("invalid_epoch", "membership_changed"), the list's
// sharing is loaded again and the request goes out once more with the
// reloaded epoch; a second refusal is the list's error.
//
// A share-link join is answered by the server at once, but the joined list
// only arrives with a later sync; the join waits for it (15 s, or until a
// sync ends badly). The token of a join asked for while signed out is kept
// in the account record and previewed once a usable session exists.
//
// The push-device registration the host asks for is sent to the server once
// per sync replica, as soon as a usable session and a replica id exist: the
// pump offers it after every request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "json/value.h"
#include "net/queue.h"
#include "protocol/request/view_key.h"
#include "sharing/state.h"
#include "sync/service.h"

namespace bx::changes {
struct Scope;
}

namespace bx::sharing {

using Status = Result<void, DomainError>;

// How long a join waits for its list to arrive.
inline constexpr int64_t kJoinWaitMs = 15000;

struct Sharing {
  Sharing(net::Queue& net, sync::Service& sync) : net(net), sync(sync) {}
  Sharing(const Sharing&) = delete;
  Sharing& operator=(const Sharing&) = delete;

  net::Queue& net;
  sync::Service& sync;
  // Runs when a share-link join ends, well or badly: a survey hand-off the
  // sign-in deferred until then starts. The engine fills it in.
  std::function<Status(changes::Scope&)> join_ended;

  uint64_t generation = 0;     // raised when the state is reset; carried by every request
  uint64_t load_sequence = 0;  // raised by every sharing load
  std::map<std::string, ListSharingEntry, std::less<>> entries;  // by list id
  std::optional<PendingMemberRetry> member_retry;
  JoinState join;
  // {"provider", "environment", "token", "locale", "alerts_allowed"}, as
  // the host registered it.
  std::optional<json::Value> push_registration;
  std::optional<std::string> push_registered_for;  // the replica id it was last sent for

  // ---- Lists

  // The list's entry, made when missing.
  ListSharingEntry& list_sharing_entry(std::string_view list_id);
  // A failure ends what was under way: pending and status go, the error
  // stays until dismissed or replaced.
  void set_list_sharing_error(changes::Scope& s, std::string_view list_id, std::string code);
  // GET "/v1/lists/{id}/sharing"; the number of this load.
  Result<uint64_t, DomainError> load_list_sharing(changes::Scope& s, std::string_view list_id);
  // A load whose answer sends `change` once more.
  Status reload_list_sharing(changes::Scope& s, std::string_view list_id, MemberChange change);
  // A role change, removal or leave, with the access epoch it needs; without
  // one, a reload on the first attempt and "membership_changed" on the second.
  Status member_request(changes::Scope& s, std::string_view list_id, const MemberChange& change, bool retried);
  // The member's own access epoch: the cached member's, else the loaded
  // state's; never the list's.
  Result<std::optional<std::string>, DomainError> member_epoch_for(changes::Scope& s, std::string_view list_id,
                                                                   std::string_view user_id);
  // The list's cached members become these; the views that changes
  // (changes::members_views).
  Result<std::vector<ViewKey>, DomainError> replace_cached_members(changes::Scope& s, std::string_view list_id,
                                                                   std::span<const MemberItem> members);
  // Sharing ended for the user ("stopped" or "left"): the cached members go,
  // the entry starts afresh with that status, and a sync brings the rest.
  Status apply_member_change(changes::Scope& s, std::string_view list_id, std::string status);

  // ---- Share-link joins

  // POST "/v1/share-links/preview" with the trimmed token; a blank token
  // does nothing.
  Status start_link_preview(changes::Scope& s, std::string_view token);
  // After a sign-in: the preview of the token kept while signed out starts,
  // once the account syncs with a usable session.
  Status resume_pending_join(changes::Scope& s);
  // Whether that list is in the store and live.
  Result<bool, DomainError> joined_list_arrived(changes::Scope& s, const std::string& list_id);
  void clear_join_wait();
  // The after-command step of a join's wait: it ends when the list arrived,
  // and fails when its deadline passed or a sync it waited for ended badly.
  // Either end marks the join preview.
  Status settle_pending_join(changes::Scope& s);

  // ---- Push devices

  // Sends the registration once per replica id (PUT "/v1/push-devices/{}")
  // while the session is usable. A replica id that cannot be a path segment
  // sends nothing.
  Status sync_push_device(changes::Scope& s);

  // ---- Sessions and answers

  // Signing in or out: drops the sharing and push-device requests and
  // resets the state; marks the join preview and the lists' sharing views.
  void cancel_sharing_requests(changes::Scope& s);

  // The answers of sharing and push-device requests, and their requests
  // that failed at once. Answers of an earlier generation are dropped.
  Status apply_membership_answer(changes::Scope& s, const net::HttpResult& result);

  // The commands the route table gives the sharing service.
#define BX_OWNED_Sharing(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"

 private:
  Result<std::optional<std::string>, DomainError> leave_epoch(changes::Scope& s, std::string_view list_id);
  net::purpose::Sharing purpose(net::SharingKind kind, std::string_view list_id = {}) const;
  // Sends the request with auth; results settled at once are applied here.
  Status send(changes::Scope& s, net::HttpRequest request, net::purpose::Sharing purpose);
  Status kick_sync(changes::Scope& s);
  Status after_join(changes::Scope& s);
  Status apply_load_answer(changes::Scope& s, const net::purpose::Sharing& p, const net::HttpResult& result,
                           std::optional<std::string> code);
  Status apply_join_answer(changes::Scope& s, const net::HttpResult& result, std::optional<std::string> code);
  Status apply_member_answer(changes::Scope& s, const net::purpose::Sharing& p, const net::HttpResult& result,
                             const std::optional<std::string>& code);
};

}  // namespace bx::sharing
