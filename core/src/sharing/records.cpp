/*
 * Reads the JSON bodies of sharing answers into typed records and maps refusals to sharing error
 * codes. Small helpers fetch a text, key or flag and treat a missing or mistyped value as absent.
 * The record readers build on them and keep two outcomes apart: none for a record without its
 * identifier, and an error for a value over its bound. read_sharing_state combines the member and
 * link readers and passes their errors on, so one oversized value in a usable part refuses the
 * whole state.
 */
#include "sharing/records.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace bx::sharing {

namespace {

// The pointer leads into `object`, so it may be used only while that value lives unchanged. A
// value that is not an object gives null, which lets callers pass any JSON value.
const std::string* text_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// A display text, cut to its bound.
std::string text_or_empty(const json::Value& object, std::string_view key, size_t chars) {
  const std::string* t = text_at(object, key);
  return t ? net::cut_chars(*t, chars) : std::string();
}

// A key kept only when not empty; over its bound it refuses the answer.
net::Bounded<std::optional<std::string>> non_empty_key(const json::Value& object, std::string_view key,
                                                       size_t bytes) {
  const std::string* t = text_at(object, key);
  if (!t || t->empty()) return std::optional<std::string>();
  if (!net::fits(*t, bytes)) return err(net::OverBound{});
  return std::optional<std::string>(*t);
}

// Only a JSON true counts; the text "yes" or the number 1 reads as false.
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

net::Bounded<std::optional<ShareLink>> read_share_link(const json::Value& v) {
  using net::bounds::kIdBytes;
  using net::bounds::kUrlBytes;
  const std::string* id = text_at(v, "link_id");
  // Returns before the url is measured, so a link without an id is absent even when its url is too
  // long.
  if (!id) return std::optional<ShareLink>();
  const std::string* url = text_at(v, "url");
  if (!net::fits(*id, kIdBytes) || (url && !net::fits(*url, kUrlBytes))) return err(net::OverBound{});
  ShareLink link;
  link.link_id = *id;
  if (url) link.url = *url;
  link.limited = flag(v, "limited");
  return std::optional<ShareLink>(std::move(link));
}

net::Bounded<std::optional<MemberItem>> read_list_member(const json::Array& members, size_t& pos) {
  using namespace net::bounds;
  while (pos < members.size()) {
    // The position moves on before the element is checked, so a skipped element is not read twice
    // and the next call resumes after the one returned.
    const json::Value& v = members[pos++];
    const std::string* user_id = text_at(v, "user_id");
    const std::string* role_text = text_at(v, "role");
    const std::optional<MemberRole> role = role_text ? parse_member_role(*role_text) : std::nullopt;
    // Skipping comes before the bound checks: an element without a known role does not refuse the
    // answer, however long its id is.
    if (!user_id || !role) continue;
    if (!net::fits(*user_id, kIdBytes)) return err(net::OverBound{});
    // An empty epoch becomes none, while one over its bound leaves the function as an error and is
    // not just dropped.
    BX_LET(std::optional<std::string> epoch, non_empty_key(v, "access_epoch", kEpochBytes));
    return std::optional<MemberItem>(MemberItem{*user_id, text_or_empty(v, "display_name", kNameChars), *role,
                                                text_or_empty(v, "joined_at", kTimeTextChars), std::move(epoch)});
  }
  return std::optional<MemberItem>();
}

net::Bounded<SharingState> read_sharing_state(std::string list_id, const json::Value& body,
                                              std::optional<std::string> last_synced_at) {
  SharingState state;
  state.list_id = std::move(list_id);
  // "members" that is missing or not an array leaves the member list empty and is not an error.
  if (const json::Value* members = body.is_object() ? body.find("members") : nullptr; members && members->is_array()) {
    size_t pos = 0;
    for (;;) {
      BX_LET(std::optional<MemberItem> m, read_list_member(members->as_array(), pos));
      if (!m) break;
      // Checked only once another usable member has been read. A list of exactly kMembers passes,
      // and skipped elements do not count towards the bound.
      if (state.members.size() == net::bounds::kMembers) return err(net::OverBound{});
      state.members.push_back(std::move(*m));
    }
  }
  if (const std::string* role = text_at(body, "role")) {
    // Unmatched texts leave the default of SharingState in place, here and for the notification
    // mode.
    if (*role == "editor") state.role = MemberRole::Editor;
    if (*role == "viewer") state.role = MemberRole::Viewer;
  }
  state.shared = flag(body, "shared");
  if (const std::string* mode = text_at(body, "notification_mode")) {
    if (*mode == "all") state.notification_mode = ListNotificationMode::All;
    if (*mode == "off") state.notification_mode = ListNotificationMode::Off;
  }
  // A null link is passed on as well; read_share_link finds no link_id in it and gives none.
  if (const json::Value* link = body.is_object() ? body.find("link") : nullptr) {
    auto read = read_share_link(*link);
    if (!read) return err(read.error());
    state.link = std::move(*read);
  }
  BX_LET(std::optional<std::string> epoch, non_empty_key(body, "access_epoch", net::bounds::kEpochBytes));
  state.access_epoch = std::move(epoch);
  state.last_synced_at = std::move(last_synced_at);
  return state;
}

net::Bounded<std::optional<LinkPreview>> read_link_preview(const json::Value& body) {
  using namespace net::bounds;
  const std::string* list_id = text_at(body, "list_id");
  if (!list_id) return std::optional<LinkPreview>();
  if (!net::fits(*list_id, kIdBytes)) return err(net::OverBound{});
  LinkPreview p;
  p.list_id = *list_id;
  p.title = text_or_empty(body, "title", kTitleChars);
  p.owner_name = text_or_empty(body, "owner_name", kNameChars);
  // The body is known to be an object here, as text_at found list_id in it. The count is capped
  // before the cast: 5000000000 becomes 4294967295, where a plain cast would wrap to 705032704.
  if (const json::Value* count = body.find("member_count"); count && count->kind() == json::Kind::UInt)
    p.member_count = uint32_t(std::min<uint64_t>(count->as_uint(), std::numeric_limits<uint32_t>::max()));
  p.already_member = flag(body, "already_member");
  return std::optional<LinkPreview>(std::move(p));
}

std::string read_sharing_error(uint16_t status, const json::Value& body) {
  // Tested before the body, so a 429 that carries another known code still reads as
  // "rate_limited".
  if (status == 429) return "rate_limited";
  if (const std::string* code = text_at(body, "error")) {
    if (std::find(kServerCodes.begin(), kServerCodes.end(), *code) != kServerCodes.end()) return *code;
    if (*code == "too_many_requests" || *code == "rate_limit_exceeded") return "rate_limited";
    // A text "error" settles the result without a look at the status: a 503 with an unlisted code
    // gives "unknown", not "network".
    return "unknown";
  }
  if (status == 404) return "not_found";
  if (status >= 500 && status <= 599) return "network";
  return "unknown";
}

// Both codes are in kServerCodes, so read_sharing_error hands them over unchanged.
bool is_membership_retry_code(std::string_view code) {
  return code == "invalid_epoch" || code == "membership_changed";
}

}  // namespace bx::sharing
