// The plain enumerations of shared lists, in their declared order; the texts
// are their only form, in commands, view models and the store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>


namespace bx {

// A member's role in a shared list: "owner", "editor", "viewer".
enum class MemberRole : uint8_t { Owner, Editor, Viewer };

// A member's notification choice for one shared list: "all", "assigned", "off".
enum class ListNotificationMode : uint8_t { All, Assigned, Off };

std::span<const std::string_view> plain_enum_names(MemberRole*);
std::span<const std::string_view> plain_enum_names(ListNotificationMode*);

std::string_view member_role_name(MemberRole r);
// Exact, case-sensitive; none for any other text.
std::optional<MemberRole> parse_member_role(std::string_view text);

}  // namespace bx
