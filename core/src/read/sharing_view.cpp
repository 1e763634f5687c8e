/*
 * Puts together a list's sharing state from the sync metadata, the cached members and the user's
 * preference row, with no network access. The stream is looked up first, so a list without one
 * costs no query and gives an empty result, which is distinct from a store error.
 */
#include "read/sharing_view.h"

#include "hlc/iso_time.h"
#include "json/read.h"
#include "store/members_cache.h"
#include "store/row.h"
#include "store/rows.h"

namespace bx::read {

store::StoreResult<std::optional<SharingState>> stored_list_sharing(store::Connection& c, const store::SyncMeta& meta,
                                                                   std::string_view list_id) {
  const auto stream = meta.streams.find(list_id);
  if (stream == meta.streams.end()) return std::optional<SharingState>();
  auto members = store::load_list_members(c, list_id);
  if (!members) return err(std::move(members).error());
  auto pref = store::select_row_by_id(c, store::EntityKind::ListNotificationPref, list_id);
  if (!pref) return err(std::move(pref).error());

  SharingState s;
  s.list_id = std::string(list_id);
  s.members = std::move(*members);
  s.role = stream->second.role;
  s.shared = stream->second.shared;
  s.access_epoch = stream->second.access_epoch;
  // The mode falls back to Assigned in three cases: an unknown text here, and a missing or deleted
  // row or absent text through the default of SharingState.
  if (*pref && !(*pref)->deleted_at)
    if (auto mode = store::json_str(**pref, "mode"))
      s.notification_mode = json::parse_plain_enum<ListNotificationMode>(*mode).value_or(ListNotificationMode::Assigned);
  if (const auto it = meta.last_synced_at.find(list_id); it != meta.last_synced_at.end())
    s.last_synced_at = hlc::format_iso_time_ms(it->second);
  return std::optional<SharingState>(std::move(s));
}

}  // namespace bx::read
