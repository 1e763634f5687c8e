// The older client's account and sync progress ("sync.json"), read into one
// record: the sync metadata the new store starts with, the field versions and
// the copy of the server's rows it last knew, ids of labels and of rows kept
// by natural key, the changes it had not seen acknowledged and an
// interrupted first download. Reading is lenient: only a text that is not
// JSON is an error; every other oddity takes its default.
//
// Ids and other texts read here (replica id, op ids, entity ids, tokens) are
// kept as data: they are bound as SQL values and never become part of a path
// or an SQL text here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/ordered_map.h"
#include "store/error.h"
#include "store/field_map.h"
#include "store/oplog.h"
#include "store/remote_change.h"
#include "store/sync_meta.h"

namespace bx::legacy {

// A change the older client had not seen acknowledged.
struct LegacyOutboxOp {
  std::string op_id;
  std::string entity;
  std::string entity_id;
  std::string kind;  // an operation kind name when valid
  store::FieldMap fields;
  store::BaseVersions base_versions;
  bool operator==(const LegacyOutboxOp&) const = default;
};

// The older client's copy of one server row.
struct ShadowRow {
  std::string entity;
  std::string id;
  store::FieldMap fields;
  bool operator==(const ShadowRow&) const = default;
};

// An interrupted first download of the server's rows.
struct LegacySnapshot {
  std::string token;
  std::optional<std::string> after;
  store::SortedInts cursors;
  std::vector<store::SnapshotRow> rows;
  bool operator==(const LegacySnapshot&) const = default;
};

struct LegacySyncState {
  store::SyncMeta meta;
  OrderedMap<store::RemoteVersions> versions;  // row key -> field -> version
  OrderedMap<std::string> label_names;         // label id -> name
  OrderedMap<std::string> member_ids;          // natural key -> row id
  std::vector<LegacyOutboxOp> outbox;
  OrderedMap<ShadowRow> shadow;  // row key -> row, keys as the file gave them
  std::optional<LegacySnapshot> snapshot;
};

// The default record: anonymous default metadata, everything else empty.
LegacySyncState new_sync_meta_record();

// The text of "sync.json"; BadFormat "sync.json: {parser message}" when it is
// not JSON.
store::StoreResult<LegacySyncState> read_sync_json(std::string_view text);

// Past `confirm`: the server already holds the account's rows.
bool is_past_confirm(store::AccountState s);

}  // namespace bx::legacy
