/*
 * Supplies the texts of the sharing enums to the shared plain-enum functions, which find them
 * through the plain_enum_names overloads; the pointer argument serves to pick the enum and is
 * never read.
 */
#include "protocol/sharing/sharing_enums.h"

#include "json/read.h"

namespace bx {

namespace {
// Must keep the order of MemberRole: Viewer has value 2, and "viewer" is at index 2.
constexpr std::string_view kRoles[] = {"owner", "editor", "viewer"};
constexpr std::string_view kModes[] = {"all", "assigned", "off"};
}  // namespace

std::span<const std::string_view> plain_enum_names(MemberRole*) { return kRoles; }
std::span<const std::string_view> plain_enum_names(ListNotificationMode*) { return kModes; }

std::string_view member_role_name(MemberRole r) { return json::plain_enum_name(r); }
std::optional<MemberRole> parse_member_role(std::string_view text) { return json::parse_plain_enum<MemberRole>(text); }

}  // namespace bx
