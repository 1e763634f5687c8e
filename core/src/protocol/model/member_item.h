// MemberItem: one member of a shared list as list views show it; the role is
// a bare string ("owner", "editor", "viewer").
#pragma once

#include <optional>
#include <string>

#include "json/fwd.h"
#include "protocol/sharing/sharing_enums.h"

namespace bx {

struct MemberItem {
  std::string user_id;
  std::string display_name;
  MemberRole role = MemberRole::Owner;
  std::string joined_at;                    // as the server sent it
  std::optional<std::string> access_epoch;  // left out when unknown
  bool operator==(const MemberItem&) const = default;
};

const json::StructDef& json_def(MemberItem*);

}  // namespace bx
