/*
 * Supplies the JSON texts of the two sharing enums; each table follows its enum's declared order,
 * so both must change together.
 */
#include "command/sharing_enums.h"

namespace bx {

namespace {
constexpr std::string_view kModes[] = {"all", "assigned", "off"};
constexpr std::string_view kRoles[] = {"owner", "editor", "viewer"};
}  // namespace

std::span<const std::string_view> plain_enum_names(ListNotificationMode*) { return kModes; }
std::span<const std::string_view> plain_enum_names(MemberRole*) { return kRoles; }

}  // namespace bx
