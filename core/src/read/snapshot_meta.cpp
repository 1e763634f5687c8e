#include "read/snapshot_meta.h"

#include <optional>
#include <string_view>
#include <utility>

namespace bx::read {

namespace {

// The signed-in user as the overlays take it.
std::optional<std::string_view> user_id(const store::SyncMeta& m) {
  if (!m.user || m.user->id.empty()) return std::nullopt;
  return m.user->id;
}

// The fields the snapshot's rows, lists or memberships were built from.
bool same_foundations(const store::SyncMeta& a, const store::SyncMeta& b) {
  return a.account_state == b.account_state && user_id(a) == user_id(b) && a.streams == b.streams &&
         a.older == b.older && a.history == b.history;
}

}  // namespace

bool take_sync_meta(ScreenSnapshot& s, store::SyncMeta meta) {
  if (meta == s.meta) return true;
  if (!same_foundations(meta, s.meta)) return false;
  if (meta.last_synced_at != s.meta.last_synced_at)
    for (SnapList& l : s.lists) {
      const auto t = meta.last_synced_at.find(l.id);
      l.last_synced_at = t == meta.last_synced_at.end() ? std::nullopt : std::optional<int64_t>(t->second);
    }
  s.meta = std::move(meta);
  return true;
}

}  // namespace bx::read
