/*
 * Gives the texts of MemberRole and ListNotificationMode as spans over static tables, listed in
 * the order of the enum values.
 */
#include "protocol/sharing_enums.h"

namespace bx {

namespace {
constexpr std::string_view kRoles[] = {"owner", "editor", "viewer"};
constexpr std::string_view kModes[] = {"all", "assigned", "off"};
}  // namespace

std::span<const std::string_view> plain_enum_names(MemberRole*) { return kRoles; }
std::span<const std::string_view> plain_enum_names(ListNotificationMode*) { return kModes; }

}  // namespace bx
