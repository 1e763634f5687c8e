/*
 * Converts roles to and from their stored texts through one table indexed by the enum's value, so
 * the names must stay in enum order.
 */
#include "store/member_role.h"

namespace bx::store {

namespace {
constexpr std::string_view kNames[] = {"owner", "editor", "viewer"};
}

std::string_view member_role_name(MemberRole r) { return kNames[size_t(r)]; }

std::optional<MemberRole> parse_member_role(std::string_view text) {
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == text) return MemberRole(i);
  return std::nullopt;
}

}  // namespace bx::store
