/*
 * Describes the sharing records to the shared JSON code with constexpr field tables. Each table
 * binds JSON names to struct members, and the json_def overloads return the finished descriptions
 * by record type. The nested link and member list are bound as whole members, so their own types
 * decide how their contents look.
 */
#include "protocol/sharing/sharing_state.h"

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::Write;

// Write::IfSet marks exactly the std::optional members, here `url` and below `link`,
// `last_synced_at` and `access_epoch`; a new optional member has to choose its mark too.
constexpr FieldDef kLinkFields[] = {
    field<&ShareLink::link_id>("link_id"),
    field<&ShareLink::limited>("limited"),
    field<&ShareLink::url>("url", Write::IfSet),
};
constexpr StructDef kLink{"struct ShareLink", kLinkFields};

// The view's "info": the list's sharing.
constexpr FieldDef kStateFields[] = {
    field<&SharingState::list_id>("list_id"),
    field<&SharingState::members>("members"),
    field<&SharingState::role>("role"),
    field<&SharingState::shared>("shared"),
    field<&SharingState::notification_mode>("notification_mode"),
    field<&SharingState::link>("link", Write::IfSet),
    field<&SharingState::last_synced_at>("last_synced_at", Write::IfSet),
    field<&SharingState::access_epoch>("access_epoch", Write::IfSet),
};
// The JSON-side name is SharingInfo although the C++ type is SharingState.
constexpr StructDef kState{"struct SharingInfo", kStateFields};

constexpr FieldDef kPreviewFields[] = {
    field<&LinkPreview::list_id>("list_id"),
    field<&LinkPreview::title>("title"),
    field<&LinkPreview::owner_name>("owner_name"),
    field<&LinkPreview::member_count>("member_count"),
    field<&LinkPreview::already_member>("already_member"),
};
constexpr StructDef kPreview{"struct LinkPreview", kPreviewFields};

}  // namespace

const StructDef& json_def(ShareLink*) { return kLink; }
const StructDef& json_def(SharingState*) { return kState; }
const StructDef& json_def(LinkPreview*) { return kPreview; }

}  // namespace bx
