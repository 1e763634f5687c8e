// A member's role in a shared list, stored as the texts "owner", "editor"
// and "viewer" (the members cache, the sync streams).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bx::store {

enum class MemberRole : uint8_t { Owner = 0, Editor = 1, Viewer = 2 };

std::string_view member_role_name(MemberRole r);
// Exact, case-sensitive; none for any other text.
std::optional<MemberRole> parse_member_role(std::string_view text);

}  // namespace bx::store
