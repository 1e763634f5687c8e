// The view models of the account's connections with others: the connected
// assistants, the sharing screen of one list and the preview of a share
// link. The read side gives their resting state; the services that talk to
// the server fill in the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/fwd.h"
#include "protocol/model/member_item.h"
#include "protocol/sharing/sharing_enums.h"

namespace bx::model {

// What an assistant may do, in its declared order; a bare string.
enum class AgentAccess : uint8_t { Read, Add, Write };

struct AgentItem {
  std::string id;
  std::string name;
  bool verified = false;
  AgentAccess access = AgentAccess::Read;
  uint32_t tasks_added_30d = 0;
  uint32_t open_unchanged = 0;
  std::optional<int64_t> connected_at;  // left out when none
  std::optional<int64_t> last_used_at;  // left out when none
  bool operator==(const AgentItem&) const = default;
};

// Whether the assistant list is loaded; {"type":...} with the members of
// the state it holds.
struct AgentsState {
  enum class Kind : uint8_t { Loading, SignedOut, ReauthRequired, Ready, Failed };
  Kind kind = Kind::Loading;
  std::vector<AgentItem> agents;    // Ready
  bool activity_available = false;  // Ready
  bool retryable = false;           // Failed
  bool operator==(const AgentsState&) const = default;
};

struct AgentsReply {
  std::string request_id;
  bool ok = false;
  std::optional<std::string> error;  // left out when none
  uint32_t revoked = 0;
  uint32_t deleted = 0;
  bool operator==(const AgentsReply&) const = default;
};

struct Agents {
  AgentsState state;
  std::string mcp_url;
  std::optional<std::string> busy;    // left out when none
  std::optional<AgentsReply> reply;   // left out when none
  bool needs_load = false;            // written only when true
  uint32_t session_gen = 0;           // written only when not 0
};

struct ShareLink {
  std::string link_id;
  bool limited = false;
  std::optional<std::string> url;  // left out when none
  bool operator==(const ShareLink&) const = default;
};

struct SharingInfo {
  std::string list_id;
  std::vector<MemberItem> members;
  MemberRole role = MemberRole::Owner;
  bool shared = false;
  ListNotificationMode notification_mode = ListNotificationMode::Assigned;
  std::optional<ShareLink> link;               // left out when none
  std::optional<std::string> last_synced_at;   // left out when none
  std::optional<std::string> access_epoch;     // left out when none
  bool operator==(const SharingInfo&) const = default;
};

struct ListSharing {
  std::string list_id;
  bool loading = false;
  std::optional<SharingInfo> info;                // left out when none
  std::optional<std::string> error;               // left out when none
  std::optional<std::string> busy;                // left out when none
  std::optional<std::string> completed_action;    // left out when none
};

struct LinkPreview {
  std::string list_id;
  std::string title;
  std::string owner_name;
  uint32_t member_count = 0;
  bool already_member = false;
  bool operator==(const LinkPreview&) const = default;
};

struct JoinPreview {
  bool loading = false;
  bool joining = false;
  bool signed_in = false;
  std::optional<std::string> pending_token;   // left out when none
  std::optional<LinkPreview> preview;         // left out when none
  std::optional<std::string> joined_list_id;  // left out when none
  std::optional<std::string> error;           // left out when none
};

// Access is a bare string; the assistants' state is {"type":...} with the
// members of its variant; members marked "left out" above are written only
// when set (needs_load only as true, session_gen only when not 0).
std::span<const std::string_view> plain_enum_names(AgentAccess*);
const json::StructDef& json_def(AgentItem*);
const json::UnionDef& json_def(AgentsState*);
const json::StructDef& json_def(AgentsReply*);
const json::StructDef& json_def(Agents*);
const json::StructDef& json_def(ShareLink*);
const json::StructDef& json_def(SharingInfo*);
const json::StructDef& json_def(ListSharing*);
const json::StructDef& json_def(LinkPreview*);
const json::StructDef& json_def(JoinPreview*);

}  // namespace bx::model
