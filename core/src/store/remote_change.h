// What the server sends of one record: a change of the sync feed
// (RemoteChange) or a row of a downloaded snapshot (SnapshotRow). Reading is
// lenient: a member of the wrong type reads as its default, never as an
// error, so one odd change does not stop a whole answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "store/field_map.h"
#include "store/statement.h"

namespace bx::store {

// The server's versions and clock stamps per field, ordered by field name.
using RemoteVersions = std::map<std::string, int64_t, std::less<>>;
using RemoteStamps = std::map<std::string, std::string, std::less<>>;

struct RemoteChange {
  std::optional<int64_t> created_at;  // ms, when the server sent a readable time
  std::string entity_type;
  std::string entity_id;
  std::string op;  // "upsert", "delete", "remove", or whatever the server sent
  FieldMap fields;
  RemoteVersions field_versions;
  RemoteStamps field_hlc;  // not parsed here

  bool operator==(const RemoteChange&) const = default;
};

struct SnapshotRow {
  std::string entity_type;
  std::string entity_id;
  FieldMap fields;
  RemoteVersions field_versions;
  RemoteStamps field_hlc;

  bool operator==(const SnapshotRow&) const = default;
};

// A string as it is; absent or null "undefined"; any other value its compact
// JSON text.
std::string json_text(const json::Value* v);

RemoteChange read_remote_change(const json::Value& v);
SnapshotRow read_snapshot_row(const json::Value& v);
// Number members only: integers as they are (saturating), floats truncated
// toward zero. A repeated name: the later member wins.
RemoteVersions read_field_versions(const json::Value* v);
// Every member: strings as they are, null as "", others their JSON text.
RemoteStamps read_field_hlc(const json::Value* v);

// An upsert with the fields and no versions, stamps or time.
RemoteChange new_remote_change(std::string entity, std::string id, FieldMap fields);
RemoteChange remote_delete_change(std::string entity, std::string id);

// op "delete", or a non-null "deleted_at" field on anything but a "remove".
bool change_is_delete(const RemoteChange& c);

// The insert that stages one row of a downloaded snapshot in
// `snapshot_stage`: fields and versions as compact JSON, the versions' keys
// ascending.
Statement stage_snapshot_row(const SnapshotRow& r);

}  // namespace bx::store
