#include "sharing/records.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace bx::sharing {

namespace {

const std::string* text_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v && v->is_string() ? &v->as_string() : nullptr;
}

std::string text_or_empty(const json::Value& object, std::string_view key) {
  const std::string* t = text_at(object, key);
  return t ? *t : std::string();
}

std::optional<std::string> non_empty_text(const json::Value& object, std::string_view key) {
  const std::string* t = text_at(object, key);
  if (!t || t->empty()) return std::nullopt;
  return *t;
}

bool flag(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v && v->is_bool() && v->as_bool();
}

// The codes the server may send as they are.
constexpr std::array<std::string_view, 14> kServerCodes = {
    "network",          "not_found",          "sync_failed",        "link_changed",      "rate_limited",
    "invalid_epoch",    "owner_required",     "account_deleted",    "sharing_disabled",  "viewer_read_only",
    "membership_changed", "invite_unavailable", "owner_cannot_leave", "assignee_unavailable",
};

}  // namespace

std::optional<ShareLink> read_share_link(const json::Value& v) {
  const std::string* id = text_at(v, "link_id");
  if (!id) return std::nullopt;
  ShareLink link;
  link.link_id = *id;
  if (const std::string* url = text_at(v, "url")) link.url = *url;
  link.limited = flag(v, "limited");
  return link;
}

std::optional<MemberItem> read_list_member(const json::Array& members, size_t& pos) {
  while (pos < members.size()) {
    const json::Value& v = members[pos++];
    const std::string* user_id = text_at(v, "user_id");
    const std::string* role_text = text_at(v, "role");
    const std::optional<MemberRole> role = role_text ? parse_member_role(*role_text) : std::nullopt;
    if (!user_id || !role) continue;
    return MemberItem{*user_id, text_or_empty(v, "display_name"), *role, text_or_empty(v, "joined_at"),
                      non_empty_text(v, "access_epoch")};
  }
  return std::nullopt;
}

SharingState read_sharing_state(std::string list_id, const json::Value& body,
                                std::optional<std::string> last_synced_at) {
  SharingState state;
  state.list_id = std::move(list_id);
  if (const json::Value* members = body.is_object() ? body.find("members") : nullptr; members && members->is_array()) {
    size_t pos = 0;
    while (auto m = read_list_member(members->as_array(), pos)) state.members.push_back(std::move(*m));
  }
  if (const std::string* role = text_at(body, "role")) {
    if (*role == "editor") state.role = MemberRole::Editor;
    if (*role == "viewer") state.role = MemberRole::Viewer;
  }
  state.shared = flag(body, "shared");
  if (const std::string* mode = text_at(body, "notification_mode")) {
    if (*mode == "all") state.notification_mode = ListNotificationMode::All;
    if (*mode == "off") state.notification_mode = ListNotificationMode::Off;
  }
  if (const json::Value* link = body.is_object() ? body.find("link") : nullptr) state.link = read_share_link(*link);
  state.access_epoch = non_empty_text(body, "access_epoch");
  state.last_synced_at = std::move(last_synced_at);
  return state;
}

std::optional<LinkPreview> read_link_preview(const json::Value& body) {
  const std::string* list_id = text_at(body, "list_id");
  if (!list_id) return std::nullopt;
  LinkPreview p;
  p.list_id = *list_id;
  p.title = text_or_empty(body, "title");
  p.owner_name = text_or_empty(body, "owner_name");
  if (const json::Value* count = body.find("member_count"); count && count->kind() == json::Kind::UInt)
    p.member_count = uint32_t(std::min<uint64_t>(count->as_uint(), std::numeric_limits<uint32_t>::max()));
  p.already_member = flag(body, "already_member");
  return p;
}

std::string read_sharing_error(uint16_t status, const json::Value& body) {
  if (status == 429) return "rate_limited";
  if (const std::string* code = text_at(body, "error")) {
    if (std::find(kServerCodes.begin(), kServerCodes.end(), *code) != kServerCodes.end()) return *code;
    if (*code == "too_many_requests" || *code == "rate_limit_exceeded") return "rate_limited";
    return "unknown";
  }
  if (status == 404) return "not_found";
  if (status >= 500 && status <= 599) return "network";
  return "unknown";
}

bool is_membership_retry_code(std::string_view code) {
  return code == "invalid_epoch" || code == "membership_changed";
}

}  // namespace bx::sharing
