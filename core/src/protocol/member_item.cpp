/*
 * Writes list members and their roles into an object the caller has open; an empty span still
 * gives "members": [].
 */
#include "protocol/member_item.h"

namespace bx {

void write_members(json::Writer& w, std::span<const MemberItem> members) {
  w.key("members");
  w.begin_array();
  for (const MemberItem& m : members) {
    w.begin_object();
    w.string_member("user_id", m.user_id);
    w.string_member("display_name", m.display_name);
    w.string_member("role", member_role_name(m.role));
    w.string_member("joined_at", m.joined_at);
    if (m.access_epoch) {
      w.string_member("access_epoch", *m.access_epoch);
    }
    w.end_object();
  }
  w.end_array();
}

// No role means no key at all, so the caller can pass its optional through unchecked.
void write_member_role(json::Writer& w, std::optional<MemberRole> role) {
  if (!role) return;
  w.string_member("role", member_role_name(*role));
}

}  // namespace bx
