/*
 * Turns the manifest array of a sync answer into stream records and folds them into the stored
 * stream map. read_manifest checks the entries against the current metadata without changing it;
 * reconcile_streams then replaces or removes records and reports epoch changes and lost lists;
 * lists_to_purge joins the lost lists to the detached ones. The read has to come first, because an
 * entry with an over-long epoch is answered with the record the metadata still holds.
 */
#include "sync/manifest.h"

#include <algorithm>
#include <set>

#include "net/answer_bounds.h"
#include "sync/stream_room.h"

namespace bx::sync {

std::optional<std::vector<ManifestStream>> read_manifest(const json::Value* member, const store::SyncMeta& meta) {
  if (!member || !member->is_array()) return std::nullopt;
  StreamRoom room(meta);
  std::vector<ManifestStream> out;
  for (const json::Value& entry : member->as_array()) {
    if (!entry.is_object()) continue;
    const json::Value* list_id = entry.find("list_id");
    const json::Value* role = entry.find("role");
    const json::Value* epoch = entry.find("access_epoch");
    if (!list_id || !list_id->is_string() || !role || !role->is_string() || !epoch || !epoch->is_string()) continue;
    const auto parsed_role = parse_member_role(role->as_string());
    if (!parsed_role) continue;
    const json::Value* format = entry.find("format_epoch");
    if (format && !format->is_string()) format = nullptr;
    // The stored record stands in for the entry, so its epoch equals the stored one and
    // reconcile_streams sees no change for it.
    if (!net::fits(epoch->as_string(), net::bounds::kEpochBytes) ||
        (format && !net::fits(format->as_string(), net::bounds::kEpochBytes))) {
      if (const auto kept = meta.streams.find(list_id->as_string()); kept != meta.streams.end())
        out.push_back(kept->second);
      continue;
    }
    if (!room.admit(list_id->as_string())) continue;
    ManifestStream s;
    s.list_id = list_id->as_string();
    s.role = *parsed_role;
    s.access_epoch = epoch->as_string();
    if (format) s.format_epoch = format->as_string();
    if (const json::Value* shared = entry.find("shared"); shared && shared->is_bool()) s.shared = shared->as_bool();
    out.push_back(std::move(s));
  }
  return out;
}

StreamReconcile reconcile_streams(store::SyncMeta& meta, std::optional<std::vector<ManifestStream>> manifest,
                                  bool complete) {
  StreamReconcile out;
  if (!manifest) return out;
  if (complete) {
    // The views point into the manifest's own strings, so this set must be done with before the
    // loop below moves the entries out.
    std::set<std::string_view> listed;
    for (const ManifestStream& s : *manifest) listed.insert(s.list_id);
    for (auto it = meta.streams.begin(); it != meta.streams.end();) {
      if (listed.contains(it->first)) {
        ++it;
      } else if (it->second.role == MemberRole::Owner) {
        it = meta.streams.erase(it);
      } else {
        out.lost.push_back(it->first);
        ++it;
      }
    }
  }
  for (ManifestStream& s : *manifest) {
    // The epochs must be compared before the record is replaced. A stream with no stored record is
    // no epoch change; a stored record without an epoch is one, reported with an empty previous
    // epoch.
    if (const auto it = meta.streams.find(s.list_id);
        it != meta.streams.end() && it->second.access_epoch != s.access_epoch) {
      out.epoch_changes.push_back({s.list_id, it->second.access_epoch.value_or("")});
      meta.cursors.erase(s.list_id);
      meta.acked.erase(s.list_id);
      meta.last_synced_at.erase(s.list_id);
    }
    // The key is copied first because the same call moves the record, its list_id included.
    std::string id = s.list_id;
    meta.streams.insert_or_assign(std::move(id), std::move(s));
  }
  return out;
}

std::vector<std::string> lists_to_purge(std::vector<std::string> detached, std::span<const std::string> lost) {
  for (const std::string& id : lost)
    if (std::find(detached.begin(), detached.end(), id) == detached.end()) detached.push_back(id);
  return detached;
}

}  // namespace bx::sync
