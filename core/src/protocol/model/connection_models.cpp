/*
 * Describes the three connection view models to the JSON code with constant field tables, which
 * json_def hands out by the type of its unread pointer argument. Nested values such as the agents'
 * state and reply take one field here; their own tables are kept with their types.
 */
#include "protocol/model/connection_models.h"

#include "json/read.h"

namespace bx::model {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::Write;

// needs_load and session_gen are not optionals, so for them IfSet goes by the value: false and 0
// drop the key, true and 4 are written.
constexpr FieldDef kAgentsFields[] = {
    field<&Agents::state>("state"),
    field<&Agents::mcp_url>("mcp_url"),
    field<&Agents::busy>("busy", Write::IfSet),
    field<&Agents::reply>("reply", Write::IfSet),
    field<&Agents::needs_load>("needs_load", Write::IfSet),
    field<&Agents::session_gen>("session_gen", Write::IfSet),
};
constexpr StructDef kAgents{"struct variant ViewModel::Agents", kAgentsFields};

// loading has no IfSet, so its false is written out, unlike an absent info or error.
constexpr FieldDef kListSharingFields[] = {
    field<&ListSharing::list_id>("list_id"),
    field<&ListSharing::loading>("loading"),
    field<&ListSharing::info>("info", Write::IfSet),
    field<&ListSharing::error>("error", Write::IfSet),
    field<&ListSharing::busy>("busy", Write::IfSet),
    field<&ListSharing::completed_action>("completed_action", Write::IfSet),
};
constexpr StructDef kListSharing{"struct variant ViewModel::ListSharing", kListSharingFields};

constexpr FieldDef kJoinPreviewFields[] = {
    field<&JoinPreview::loading>("loading"),
    field<&JoinPreview::joining>("joining"),
    field<&JoinPreview::signed_in>("signed_in"),
    field<&JoinPreview::pending_token>("pending_token", Write::IfSet),
    field<&JoinPreview::preview>("preview", Write::IfSet),
    field<&JoinPreview::joined_list_id>("joined_list_id", Write::IfSet),
    field<&JoinPreview::error>("error", Write::IfSet),
};
constexpr StructDef kJoinPreview{"struct variant ViewModel::JoinPreview", kJoinPreviewFields};

}  // namespace

const StructDef& json_def(Agents*) { return kAgents; }
const StructDef& json_def(ListSharing*) { return kListSharing; }
const StructDef& json_def(JoinPreview*) { return kJoinPreview; }

}  // namespace bx::model
