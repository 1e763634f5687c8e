/*
 * Maps the assistants, sharing and join-preview models to JSON through constant tables. A field
 * table pairs a member pointer with its key, a StructDef names the table, and json_def returns
 * that definition for the type, which is how nested values such as a ShareLink inside SharingInfo
 * get their own layout. The assistants' state is the one union: its kind picks a row, and the row
 * decides which members go along. The tables are constant-initialized and hold no mutable state,
 * so there is no order of setup to respect.
 */
#include "protocol/model/people_model.h"

#include "json/read.h"

namespace bx::model {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::UnionDef;
using json::VariantDef;
using json::Write;

// Follows the order of AgentAccess, since the enum value is the index: Add is 1 and becomes "add".
constexpr std::string_view kAccess[] = {"read", "add", "write"};

constexpr FieldDef kAgentFields[] = {
    field<&AgentItem::id>("id"),
    field<&AgentItem::name>("name"),
    field<&AgentItem::verified>("verified"),
    field<&AgentItem::access>("access"),
    field<&AgentItem::tasks_added_30d>("tasks_added_30d"),
    field<&AgentItem::open_unchanged>("open_unchanged"),
    field<&AgentItem::connected_at>("connected_at", Write::IfSet),
    field<&AgentItem::last_used_at>("last_used_at", Write::IfSet),
};
constexpr StructDef kAgent{"struct AgentItem", kAgentFields};

// The state is {"type":...}; "ready" carries the assistants, "failed"
// whether trying again may help.
using AK = AgentsState::Kind;
// Each Kind gives a separate function with the same void*(void*) signature, so a variant row can
// hold it as a plain pointer with the kind already fixed at compile time.
template <AK Kind>
void* set_state(void* out) {
  return json::set_kind<&AgentsState::kind, Kind>(out);
}
// These are ordinary members of AgentsState that exist in every state; listing them only under
// "ready" keeps them out of the JSON of the others.
constexpr FieldDef kReady[] = {
    field<&AgentsState::agents>("agents"),
    field<&AgentsState::activity_available>("activity_available"),
};
constexpr FieldDef kFailed[] = {field<&AgentsState::retryable>("retryable")};
// The rows must stay in the order of AgentsState::Kind, because kind_index is given the kind
// member and no names to match. Ready is 3, so it takes the fourth row, and a row out of place
// would pair a kind with the wrong tag and fields.
constexpr VariantDef kStates[] = {
    {"loading", {}, &set_state<AK::Loading>},
    {"signed_out", {}, &set_state<AK::SignedOut>},
    {"reauth_required", {}, &set_state<AK::ReauthRequired>},
    {"ready", {"struct variant AgentsState::Ready", kReady}, &set_state<AK::Ready>},
    {"failed", {"struct variant AgentsState::Failed", kFailed}, &set_state<AK::Failed>},
};
constexpr UnionDef kState{"type", "internally tagged enum AgentsState", kStates, &json::kind_index<&AgentsState::kind>};

constexpr FieldDef kReplyFields[] = {
    field<&AgentsReply::request_id>("request_id"),
    field<&AgentsReply::ok>("ok"),
    field<&AgentsReply::error>("error", Write::IfSet),
    field<&AgentsReply::revoked>("revoked"),
    field<&AgentsReply::deleted>("deleted"),
};
constexpr StructDef kReply{"struct AgentsReply", kReplyFields};

// IfSet also works on the plain members: false for needs_load and 0 for session_gen count as not
// set. A default Agents therefore becomes {"state":{"type":"loading"},"mcp_url":""}.
constexpr FieldDef kAgentsFields[] = {
    field<&Agents::state>("state"),
    field<&Agents::mcp_url>("mcp_url"),
    field<&Agents::busy>("busy", Write::IfSet),
    field<&Agents::reply>("reply", Write::IfSet),
    field<&Agents::needs_load>("needs_load", Write::IfSet),
    field<&Agents::session_gen>("session_gen", Write::IfSet),
};
constexpr StructDef kAgents{"struct variant ViewModel::Agents", kAgentsFields};

constexpr FieldDef kLinkFields[] = {
    field<&ShareLink::link_id>("link_id"),
    field<&ShareLink::limited>("limited"),
    field<&ShareLink::url>("url", Write::IfSet),
};
constexpr StructDef kLink{"struct ShareLink", kLinkFields};

// The nested members use the MemberItem table from member_item.cpp, so a change to that table
// changes this output too.
constexpr FieldDef kInfoFields[] = {
    field<&SharingInfo::list_id>("list_id"),
    field<&SharingInfo::members>("members"),
    field<&SharingInfo::role>("role"),
    field<&SharingInfo::shared>("shared"),
    field<&SharingInfo::notification_mode>("notification_mode"),
    field<&SharingInfo::link>("link", Write::IfSet),
    field<&SharingInfo::last_synced_at>("last_synced_at", Write::IfSet),
    field<&SharingInfo::access_epoch>("access_epoch", Write::IfSet),
};
constexpr StructDef kInfo{"struct SharingInfo", kInfoFields};

// list_id stands outside info as well, so the object still says which list it concerns while
// loading or after an error, when info may be absent.
constexpr FieldDef kSharingFields[] = {
    field<&ListSharing::list_id>("list_id"),
    field<&ListSharing::loading>("loading"),
    field<&ListSharing::info>("info", Write::IfSet),
    field<&ListSharing::error>("error", Write::IfSet),
    field<&ListSharing::busy>("busy", Write::IfSet),
    field<&ListSharing::completed_action>("completed_action", Write::IfSet),
};
constexpr StructDef kSharing{"struct variant ViewModel::ListSharing", kSharingFields};

constexpr FieldDef kPreviewFields[] = {
    field<&LinkPreview::list_id>("list_id"),
    field<&LinkPreview::title>("title"),
    field<&LinkPreview::owner_name>("owner_name"),
    field<&LinkPreview::member_count>("member_count"),
    field<&LinkPreview::already_member>("already_member"),
};
constexpr StructDef kPreview{"struct LinkPreview", kPreviewFields};

// The three flags are written even when false, so a default JoinPreview has exactly these three
// keys.
constexpr FieldDef kJoinFields[] = {
    field<&JoinPreview::loading>("loading"),
    field<&JoinPreview::joining>("joining"),
    field<&JoinPreview::signed_in>("signed_in"),
    field<&JoinPreview::pending_token>("pending_token", Write::IfSet),
    field<&JoinPreview::preview>("preview", Write::IfSet),
    field<&JoinPreview::joined_list_id>("joined_list_id", Write::IfSet),
    field<&JoinPreview::error>("error", Write::IfSet),
};
constexpr StructDef kJoin{"struct variant ViewModel::JoinPreview", kJoinFields};

}  // namespace

// Returning bare names instead of a UnionDef is what makes the access a plain string, "read"
// rather than {"type":"read"}.
std::span<const std::string_view> plain_enum_names(AgentAccess*) { return kAccess; }

const StructDef& json_def(AgentItem*) { return kAgent; }
const UnionDef& json_def(AgentsState*) { return kState; }
const StructDef& json_def(AgentsReply*) { return kReply; }
const StructDef& json_def(Agents*) { return kAgents; }
const StructDef& json_def(ShareLink*) { return kLink; }
const StructDef& json_def(SharingInfo*) { return kInfo; }
const StructDef& json_def(ListSharing*) { return kSharing; }
const StructDef& json_def(LinkPreview*) { return kPreview; }
const StructDef& json_def(JoinPreview*) { return kJoin; }

}  // namespace bx::model
