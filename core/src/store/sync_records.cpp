/*
 * Describes each stored record once, as a table of its JSON members, which the shared reader and
 * writer both walk. An overload of json_def ties a table to its type, so the names and order used
 * for reading and writing cannot drift apart. Typed reads go through read_parsed; a snapshot is
 * parsed from text first, and a failure at either step becomes none. The functions keep no state,
 * so calls may come in any order.
 */
#include "store/sync_records.h"

#include "json/scanner.h"
#include "store/catalogue.h"

namespace bx::store {

namespace {

using json::FieldDef;
using json::Presence;
using json::Source;
using json::Status;
using json::StructDef;
using json::Value;

using json::field;
using json::Write;

// Row order is part of the stored form: it is the order written and the position read from an
// array. Swapping these two would still read objects correctly but would turn ["u1","e1"] into id
// e1 and email u1.
constexpr FieldDef kUserFields[] = {
    field<&User::id>("id"),
    field<&User::email>("email"),
};
constexpr StructDef kUser{"struct User", kUserFields};

constexpr FieldDef kAccountCountsFields[] = {
    field<&AccountCounts::state>("state"),
    field<&AccountCounts::lists>("lists"),
    field<&AccountCounts::tasks>("tasks"),
};
constexpr StructDef kAccountCounts{"struct AccountCounts", kAccountCountsFields};

constexpr FieldDef kWireRowFields[] = {
    field<&WireRow::entity>("entity"),
    field<&WireRow::id>("id"),
    field<&WireRow::fields>("fields"),
};
constexpr StructDef kWireRow{"struct WireRow", kWireRowFields};

constexpr FieldDef kUploadFields[] = {
    field<&Upload::upload_id>("upload_id"),
    field<&Upload::expected_state>("expected_state"),
    field<&Upload::name_suffix>("name_suffix"),
    field<&Upload::rows>("rows"),
};
constexpr StructDef kUpload{"struct Upload", kUploadFields};

constexpr FieldDef kImportJobFields[] = {
    field<&ImportJob::job_id>("job_id"),
    field<&ImportJob::state>("state"),
};
constexpr StructDef kImportJob{"struct ImportJob", kImportJobFields};

// A Defaulted member may be absent but not null, so "undo_blocked":null is an error, while "at"
// accepts both. The required "tries" follows two defaulted maps, so a four-element array fails as
// length 6: the maps are filled in and slot 6 is the first that cannot be.
constexpr FieldDef kParkedRowFields[] = {
    field<&ParkedRow::entity>("entity"),
    field<&ParkedRow::id>("id"),
    field<&ParkedRow::op>("op"),
    field<&ParkedRow::fields>("fields"),
    field<&ParkedRow::field_versions>("field_versions", Presence::Defaulted),
    field<&ParkedRow::field_hlc>("field_hlc", Presence::Defaulted),
    field<&ParkedRow::tries>("tries"),
    field<&ParkedRow::undo_blocked>("undo_blocked", Presence::Defaulted, Write::IfSet),
    field<&ParkedRow::at>("at", Presence::OptionalDefaulted, Write::IfSet),
};
constexpr StructDef kParkedRow{"struct ParkedRow", kParkedRowFields};

// "after" has no default, so the positional form must carry it.
constexpr FieldDef kSnapshotFields[] = {
    field<&Snapshot::token>("token"),
    field<&Snapshot::after>("after", Presence::Optional),
    field<&Snapshot::cursors>("cursors", Presence::Defaulted),
    field<&Snapshot::kind>("kind", Presence::OptionalDefaulted, Write::IfSet),
};
constexpr StructDef kSnapshot{"struct Snapshot", kSnapshotFields};

// Neither optional member has Write::IfSet, so an empty token or after is written as null and
// reads back as none.
constexpr FieldDef kOlderTierFields[] = {
    field<&OlderTier::token>("token", Presence::Optional),
    field<&OlderTier::after>("after", Presence::Optional),
    field<&OlderTier::done>("done"),
};
constexpr StructDef kOlderTier{"struct OlderTier", kOlderTierFields};

template <class T>
json::ReadResult<T> read_parsed(const Value& v) {
  return json::read_as<T>(v, Source::Parsed);
}

}  // namespace

// The pointer only selects the overload by type and is never read, so a null one will do. The
// returned tables have static storage and outlive every caller.
const StructDef& json_def(User*) { return kUser; }
const StructDef& json_def(AccountCounts*) { return kAccountCounts; }
const StructDef& json_def(WireRow*) { return kWireRow; }
const StructDef& json_def(Upload*) { return kUpload; }
const StructDef& json_def(ImportJob*) { return kImportJob; }
const StructDef& json_def(ParkedRow*) { return kParkedRow; }
const StructDef& json_def(Snapshot*) { return kSnapshot; }
const StructDef& json_def(OlderTier*) { return kOlderTier; }

FieldMap upload_fields(const WireRow& row, std::string_view time_zone) {
  // Works on a copy so the row keeps its own values for later use.
  FieldMap fields = row.fields;
  for (const json::Member& m : entity_extra_defaults(row.entity, time_zone)) fields.set(m.key, m.value);
  return fields;
}

json::ReadResult<User> user_from_json(const Value& v) { return read_parsed<User>(v); }
json::ReadResult<AccountCounts> account_counts_from_json(const Value& v) { return read_parsed<AccountCounts>(v); }
json::ReadResult<Upload> upload_from_json(const Value& v) { return read_parsed<Upload>(v); }
json::ReadResult<std::vector<WireRow>> wire_rows_from_json(const Value& v) {
  return read_parsed<std::vector<WireRow>>(v);
}
json::ReadResult<ImportJob> import_job_from_json(const Value& v) { return read_parsed<ImportJob>(v); }
json::ReadResult<std::vector<ParkedRow>> parked_rows_from_json(const Value& v) {
  return read_parsed<std::vector<ParkedRow>>(v);
}
json::ReadResult<OlderTier> older_tier_from_json(const Value& v) { return read_parsed<OlderTier>(v); }

std::optional<Snapshot> snapshot_from_text(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  auto v = json::parse_value(*text);
  // Damaged text and JSON null end the same way as no text, so a caller cannot tell them apart.
  if (!v || v->is_null()) return std::nullopt;
  auto s = read_parsed<Snapshot>(*v);
  if (!s) return std::nullopt;
  return std::move(*s);
}

std::string parked_rows_text(std::span<const ParkedRow> rows) { return json::write_text(rows); }

}  // namespace bx::store
