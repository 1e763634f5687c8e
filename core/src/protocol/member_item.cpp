#include "protocol/member_item.h"

namespace bx {

void write_members(json::Writer& w, std::span<const MemberItem> members) {
  w.key("members");
  w.begin_array();
  for (const MemberItem& m : members) {
    w.begin_object();
    w.key("user_id");
    w.string(m.user_id);
    w.key("display_name");
    w.string(m.display_name);
    w.key("role");
    w.string(member_role_name(m.role));
    w.key("joined_at");
    w.string(m.joined_at);
    if (m.access_epoch) {
      w.key("access_epoch");
      w.string(*m.access_epoch);
    }
    w.end_object();
  }
  w.end_array();
}

void write_member_role(json::Writer& w, std::optional<MemberRole> role) {
  if (!role) return;
  w.key("role");
  w.string(member_role_name(*role));
}

}  // namespace bx
