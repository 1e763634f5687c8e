/*
 * Counts the distinct stream ids across the four maps of the metadata once, then admits new ids
 * against that count until the bound is reached.
 */
#include "sync/stream_room.h"

#include "net/answer_bounds.h"

namespace bx::sync {

StreamRoom::StreamRoom(const store::SyncMeta& meta) : meta_(meta) {
  std::set<std::string_view> ids;
  for (const auto& [id, v] : meta.cursors) ids.insert(id);
  for (const auto& [id, v] : meta.acked) ids.insert(id);
  for (const auto& [id, v] : meta.streams) ids.insert(id);
  for (const auto& [id, v] : meta.last_synced_at) ids.insert(id);
  kept_ = ids.size();
}

bool StreamRoom::admit(std::string_view id) {
  if (!net::fits(id, net::bounds::kIdBytes)) return false;
  if (meta_.cursors.contains(id) || meta_.acked.contains(id) || meta_.streams.contains(id) ||
      meta_.last_synced_at.contains(id))
    return true;
  // A new id that comes again is answered from this set, so it takes room once even before the
  // caller writes it to the metadata.
  if (admitted_.contains(id)) return true;
  if (kept_ >= net::bounds::kStreams) return false;
  ++kept_;
  admitted_.emplace(id);
  return true;
}

}  // namespace bx::sync
