// Row: one record of an entity table in memory. Synced fields, local
// (device-side) fields and the extras are insertion-ordered maps of JSON
// values; the per-field versions are what synchronisation merges by.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "store/catalogue.h"
#include "store/field_map.h"

namespace bx::store {

// The extra marker of server values kept aside while the user's edit of the
// field is unsent: field -> {"v": value, "ver": version, "hlc": stamp}.
inline constexpr std::string_view kHeldKey = "~held";

// One field's version: a counter and the clock stamp text it was set at
// (held as stored; not parsed here).
struct FieldVersion {
  int64_t version = 0;
  std::string hlc;
  bool operator==(const FieldVersion&) const = default;
};

// Ordered by field name, bytewise.
using FieldVersions = std::map<std::string, FieldVersion, std::less<>>;

struct Row {
  std::string id;
  // Synced fields: the kind's non-local catalogue columns, plus any further
  // field a writer puts here (stored in extra).
  FieldMap fields;
  // Local catalogue columns (created_at of groups, lists and tasks,
  // anchor_day and next_id of tasks, state of attachments).
  FieldMap local;
  // The extra column: fields without a column and "~" markers.
  FieldMap extra;
  // Tombstone time; absent for a live row.
  std::optional<std::string> deleted_at;
  FieldVersions fv;
  EntityKind kind = EntityKind::Group;

  bool operator==(const Row&) const = default;
};

// Field name to version, without the stamps (the merge of remote rows).
std::map<std::string, int64_t, std::less<>> clone_field_versions(const Row& row);
std::optional<FieldVersion> field_version_of(const Row& row, std::string_view field);
// A copy of the synced field's value; null when absent.
json::Value row_field(const Row& row, std::string_view field);
// The synced field when it is a JSON string; none otherwise.
std::optional<std::string> json_str(const Row& row, std::string_view field);
// The member of a field map (a change's fields) when it is a JSON string.
std::optional<std::string> json_str(const FieldMap& fields, std::string_view field);
// The synced field when it is a JSON bool; false otherwise.
bool json_bool(const Row& row, std::string_view field);
// The order of rows by `position`, then `id`: texts compare bytewise, and a
// position that is absent or not a text reads as the empty text, so rows
// without one come first.
bool compare_position_id(const Row& a, const Row& b);

// An independent copy of every member.
inline Row copy_row_record(const Row& row) { return row; }
inline Row clone_row(const Row& row) { return row; }

// Equal as stored records: same kind, id, tombstone and versions, and the
// same keys with equal JSON values in `fields`, `local` and `extra`, in any
// order (objects inside values compare as maps). Decides which rows a sync
// flush writes.
bool row_eq(const Row& a, const Row& b);

}  // namespace bx::store
