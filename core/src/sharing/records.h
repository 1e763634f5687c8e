// Readers of the server's sharing answers, and the sharing error codes a
// refused answer turns into. A missing or mistyped key takes its default,
// an unusable list element is skipped, and only a missing identifier makes
// a whole record absent. Display texts are cut to their bounds
// (net/answer_bounds.h); an id, an epoch, a link address or a member list
// over its bound refuses the whole answer (net::OverBound), which the
// caller reports as "unavailable".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "json/value.h"
#include "net/answer_bounds.h"
#include "protocol/sharing/sharing_state.h"

namespace bx::sharing {

// A link needs a text "link_id"; "url" is kept when it is a text and
// "limited" only when it is a boolean.
net::Bounded<std::optional<ShareLink>> read_share_link(const json::Value& v);

// The next member of `members` from `pos` on, passing over elements without
// a text "user_id" or with a "role" other than exactly "owner", "editor" or
// "viewer"; none at the end. `pos` ends after the element read.
net::Bounded<std::optional<MemberItem>> read_list_member(const json::Array& members, size_t& pos);

// The answer of a sharing load for `list_id`. The user's own role is
// "editor" or "viewer" by exact text and owner otherwise; the notification
// mode "all" or "off" by exact text and assigned otherwise; access epochs
// are kept only when not empty.
net::Bounded<SharingState> read_sharing_state(std::string list_id, const json::Value& body,
                                              std::optional<std::string> last_synced_at);

// None without a text "list_id". A member count that is not a non-negative
// integer reads 0, and one beyond 32 bits the largest 32-bit count.
net::Bounded<std::optional<LinkPreview>> read_link_preview(const json::Value& body);

// The code of a 2xx answer that is not what its request expects
// (net::answers_object), or that carries a value over its bound.
inline constexpr std::string_view kUnreadableAnswer = "unavailable";

// The sharing error code of a refused answer (status outside 200..299):
// 429 is always "rate_limited"; a text "error" is kept when it is one of the
// codes the server sends ("too_many_requests" and "rate_limit_exceeded" read
// as "rate_limited") and is "unknown" otherwise; without one, 404 gives
// "not_found", 500..599 "network" and anything else "unknown".
std::string read_sharing_error(uint16_t status, const json::Value& body);

// The two codes on which a member request is reloaded and tried once more.
bool is_membership_retry_code(std::string_view code);

}  // namespace bx::sharing
