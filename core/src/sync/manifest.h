// The stream manifest of a sync answer: one entry per list the user can
// reach, with the user's role and the list's access epoch. It keeps the
// sync metadata's stream map in step: a list whose epoch moved is pulled
// again from its start, and a shared list that is no longer listed is lost
// (the caller purges it with its unsent changes).
//
// Only an explicit manifest array can take a list away. An answer that
// carries no "manifest" member (or one that is no array) says nothing about
// the streams, so it never counts as an empty list: read as such, it would
// purge every list the user does not own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/value.h"
#include "store/sync_meta.h"

namespace bx::sync {

// One manifest entry is the stream record the metadata keeps.
using ManifestStream = store::SyncStream;

// The entries of the "manifest" member: each object with a text "list_id",
// a "role" of exactly "owner", "editor" or "viewer" and a text
// "access_epoch"; "format_epoch" when a text, "shared" when a boolean (else
// false). Other elements are skipped. None when the member is missing or
// not an array.
//
// An entry beyond a bound is refused alone (StreamRoom): a list id over its
// bound, or a new stream with no room left, is skipped; an epoch over its
// bound leaves the stream's record in `meta` as it was (still listed, so
// the list is not lost for it).
std::optional<std::vector<ManifestStream>> read_manifest(const json::Value* member, const store::SyncMeta& meta);

struct EpochChange {
  std::string list_id;
  std::string previous_epoch;
  bool operator==(const EpochChange&) const = default;
};

struct StreamReconcile {
  std::vector<EpochChange> epoch_changes;  // in manifest order
  std::vector<std::string> lost;           // ascending
};

// With a manifest and `complete` (the answer has no pull error), every
// stream it does not list leaves the map: an owned one silently, any other
// as lost. Then each entry replaces its stream's record; an entry whose
// access epoch differs from the stored one is an epoch change, and the list
// loses its cursor, acknowledged position and last-synced time. Without a
// manifest nothing changes.
StreamReconcile reconcile_streams(store::SyncMeta& meta, std::optional<std::vector<ManifestStream>> manifest,
                                  bool complete);

// The answer's detached lists followed by the lost ones they do not name.
std::vector<std::string> lists_to_purge(std::vector<std::string> detached, std::span<const std::string> lost);

}  // namespace bx::sync
