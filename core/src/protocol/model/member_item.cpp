/*
 * Lays out a list member for the JSON layer in one constant field table, returned by json_def;
 * access_epoch alone is marked IfSet, so its key disappears when it has no value.
 */
#include "protocol/model/member_item.h"

#include "json/read.h"

namespace bx {

namespace {
constexpr json::FieldDef kMemberItemFields[] = {
    json::field<&MemberItem::user_id>("user_id"),
    json::field<&MemberItem::display_name>("display_name"),
    json::field<&MemberItem::role>("role"),
    json::field<&MemberItem::joined_at>("joined_at"),
    json::field<&MemberItem::access_epoch>("access_epoch", json::Write::IfSet),
};
constexpr json::StructDef kMemberItemDef{"struct MemberItem", kMemberItemFields};
}  // namespace

const json::StructDef& json_def(MemberItem*) { return kMemberItemDef; }

}  // namespace bx
