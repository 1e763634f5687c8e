// MemberItem: one member of a shared list as list views show it; the role is
// a bare string ("owner", "editor", "viewer").
#pragma once

#include <optional>
#include <span>
#include <string>

#include "json/writer.h"
#include "protocol/sharing_enums.h"

namespace bx {

struct MemberItem {
  std::string user_id;
  std::string display_name;
  MemberRole role = MemberRole::Owner;
  std::string joined_at;                    // as the server sent it
  std::optional<std::string> access_epoch;  // left out when unknown
  bool operator==(const MemberItem&) const = default;
};

// "members":[...]
void write_members(json::Writer& w, std::span<const MemberItem> members);
// "role":"..." only when a role is given; nothing otherwise.
void write_member_role(json::Writer& w, std::optional<MemberRole> role);

}  // namespace bx
