// The sharing records the server's answers give and the sharing views show:
// a list's sharing state with its members and share link, and the preview of
// a share link before joining.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/fwd.h"
#include "protocol/model/member_item.h"
#include "protocol/sharing/sharing_enums.h"

namespace bx {

struct ShareLink {
  std::string link_id;
  bool limited = false;
  std::optional<std::string> url;
  bool operator==(const ShareLink&) const = default;
};

// One list's sharing as the server last described it, with the list's last
// sync time as the engine knows it.
struct SharingState {
  std::string list_id;
  std::vector<MemberItem> members;  // in the server's order
  MemberRole role = MemberRole::Owner;  // the user's own
  bool shared = false;
  ListNotificationMode notification_mode = ListNotificationMode::Assigned;
  std::optional<ShareLink> link;
  std::optional<std::string> last_synced_at;  // ISO 8601 UTC
  std::optional<std::string> access_epoch;    // the list's
  bool operator==(const SharingState&) const = default;
};

// What a share link leads to.
struct LinkPreview {
  std::string list_id;
  std::string title;
  std::string owner_name;
  uint32_t member_count = 0;
  bool already_member = false;
  bool operator==(const LinkPreview&) const = default;
};

const json::StructDef& json_def(ShareLink*);
const json::StructDef& json_def(SharingState*);
const json::StructDef& json_def(LinkPreview*);

}  // namespace bx
