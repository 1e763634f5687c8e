// The small records the sync engine keeps as JSON beside the data: in the
// columns of the sync_meta row (User, AccountCounts, Upload with its
// WireRows, Snapshot, ImportJob, the ParkedRow list) and in the device value
// "sync.engine" (OlderTier). The older data files' "sync.json" holds the
// same records under the same names, and the upload flow sends an Upload as
// its first request body.
//
// Reading: an object (members matched exactly, unknown ones skipped) or the
// positional array form (members in declaration order; never written); the
// error texts are the shared reader's. Writing: compact JSON, members in
// declaration order, sorted maps in ascending bytewise key order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.h"
#include "json/value.h"
#include "json/writer.h"
#include "store/field_map.h"

namespace bx::json {
// A field map reads from and writes as an object, its members in order.
template <>
struct Reader<store::FieldMap> {
  static Status read(const Value& v, store::FieldMap& out, Source) {
    if (!v.is_object()) return err(invalid_type(v, "a map"));
    out = store::FieldMap(v.as_object());
    return Ok{};
  }
};
template <>
struct WriterOf<store::FieldMap> {
  static void write(Writer& w, const store::FieldMap& in) {
    w.begin_object();
    for (const Member& m : in) {
      w.key(m.key);
      w.value(m.value);
    }
    w.end_object();
  }
};
}  // namespace bx::json

namespace bx::store {

// Maps ordered by key, bytewise.
using SortedInts = std::map<std::string, int64_t, std::less<>>;
using SortedTexts = std::map<std::string, std::string, std::less<>>;

// The signed-in user.
struct User {
  std::string id;
  std::string email;
  bool operator==(const User&) const = default;
};

// The server account's state ("has_data" or "empty") and counts as last
// fetched.
struct AccountCounts {
  std::string state;
  int64_t lists = 0;
  int64_t tasks = 0;
  bool operator==(const AccountCounts&) const = default;
};

// One local record to upload.
struct WireRow {
  std::string entity;
  std::string id;
  FieldMap fields;  // synced fields, in their order
  bool operator==(const WireRow&) const = default;
};

// The row's fields as the upload sends them: its own, with the kind's fixed
// upload values over them (entity_extra_defaults: a Today entry's "added_tz"
// is the time zone, a label's "color" "default").
FieldMap upload_fields(const WireRow& row, std::string_view time_zone);

// The upload of local rows in progress.
struct Upload {
  std::string upload_id;
  std::string expected_state;  // the account state the upload expects
  std::string name_suffix;     // sent unchanged with the upload
  std::vector<WireRow> rows;
  bool operator==(const Upload&) const = default;
};

// The import job running at the server.
struct ImportJob {
  std::string job_id;
  std::string state;
  bool operator==(const ImportJob&) const = default;
};

// A remote change held back for a later apply, with its parking counters.
struct ParkedRow {
  std::string entity;
  std::string id;
  std::string op;  // "upsert", "delete" or "remove", as the server sent it
  FieldMap fields;
  SortedInts field_versions;
  SortedTexts field_hlc;
  int64_t tries = 0;
  bool undo_blocked = false;  // parked behind a local delete that can still be undone
  std::optional<int64_t> at;  // ms since the epoch, when known
  bool operator==(const ParkedRow&) const = default;
};

// The snapshot download in progress.
struct Snapshot {
  std::string token;
  std::optional<std::string> after;  // paging position; none before the first page
  SortedInts cursors;                // stream id to stream cursor
  std::optional<std::string> kind;   // "full" or "streams"
  bool operator==(const Snapshot&) const = default;
};

// Progress of the download of older history.
struct OlderTier {
  std::optional<std::string> token;
  std::optional<std::string> after;
  bool done = false;
  bool operator==(const OlderTier&) const = default;
};

// Field tables of the shared reader ("struct User", ...).
const json::StructDef& json_def(User*);
const json::StructDef& json_def(AccountCounts*);
const json::StructDef& json_def(WireRow*);
const json::StructDef& json_def(Upload*);
const json::StructDef& json_def(ImportJob*);
const json::StructDef& json_def(ParkedRow*);
const json::StructDef& json_def(Snapshot*);
const json::StructDef& json_def(OlderTier*);

// Readers of a value parsed from stored text. An array holding more than the
// record takes fails with "invalid length {n}, expected fewer elements in
// array"; one failing member or element fails the whole record or list.
json::ReadResult<User> user_from_json(const json::Value& v);
json::ReadResult<AccountCounts> account_counts_from_json(const json::Value& v);
json::ReadResult<Upload> upload_from_json(const json::Value& v);
json::ReadResult<std::vector<WireRow>> wire_rows_from_json(const json::Value& v);
json::ReadResult<ImportJob> import_job_from_json(const json::Value& v);
json::ReadResult<std::vector<ParkedRow>> parked_rows_from_json(const json::Value& v);
// Never fails: an absent or empty text, a text that is not JSON, JSON null
// and a value that does not read as a Snapshot all give none.
std::optional<Snapshot> snapshot_from_text(std::optional<std::string_view> text);
// Callers pass only objects (the positional form is not accepted where
// OlderTier is stored).
json::ReadResult<OlderTier> older_tier_from_json(const json::Value& v);

// Writers: the same tables walked by json::write. ParkedRow writes
// "undo_blocked" only when true and "at" only when present; Snapshot writes
// "kind" only when present and "after" always (null when none).
template <class R>
void write_record(json::Writer& w, const R& r) {
  json::write(w, r);
}
template <class R>
std::string record_text(const R& r) {
  return json::write_text(r);
}
// The parked list as one array, "[]" when empty.
std::string parked_rows_text(std::span<const ParkedRow> rows);

}  // namespace bx::store
