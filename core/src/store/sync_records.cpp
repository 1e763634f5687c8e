#include "store/sync_records.h"

#include "json/scanner.h"

namespace bx::store {

namespace {

using json::FieldDef;
using json::Presence;
using json::Source;
using json::Status;
using json::StructDef;
using json::Value;

// Member types the generic reader has no reader for.

Status read_object_of_values(const Value& v, FieldMap& out) {
  if (!v.is_object()) return err(json::invalid_type(v, "a map"));
  out = FieldMap(v.as_object());
  return Ok{};
}

template <class Map>
Status read_sorted(const Value& v, Map& out) {
  if (!v.is_object()) return err(json::invalid_type(v, "a map"));
  out.clear();
  for (const json::Member& m : v.as_object()) {
    typename Map::mapped_type value{};
    BX_TRY(json::read(m.value, value));
    out.insert_or_assign(m.key, std::move(value));
  }
  return Ok{};
}

template <auto M, auto Fn>
Status read_via(const Value& v, void* object, Source) {
  using S = decltype(json::detail::member_class(M));
  return Fn(v, static_cast<S*>(object)->*M);
}

template <auto M, auto Fn>
constexpr FieldDef field_via(std::string_view key, Presence presence) {
  return FieldDef{key, presence, &read_via<M, Fn>};
}

using json::field;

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
    field_via<&WireRow::fields, &read_object_of_values>("fields", Presence::Required),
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

constexpr FieldDef kParkedRowFields[] = {
    field<&ParkedRow::entity>("entity"),
    field<&ParkedRow::id>("id"),
    field<&ParkedRow::op>("op"),
    field_via<&ParkedRow::fields, &read_object_of_values>("fields", Presence::Required),
    field_via<&ParkedRow::field_versions, &read_sorted<SortedInts>>("field_versions", Presence::Defaulted),
    field_via<&ParkedRow::field_hlc, &read_sorted<SortedTexts>>("field_hlc", Presence::Defaulted),
    field<&ParkedRow::tries>("tries"),
    field<&ParkedRow::undo_blocked>("undo_blocked", Presence::Defaulted),
    field<&ParkedRow::at>("at", Presence::OptionalDefaulted),
};
constexpr StructDef kParkedRow{"struct ParkedRow", kParkedRowFields};

// "after" has no default, so the positional form must carry it.
constexpr FieldDef kSnapshotFields[] = {
    field<&Snapshot::token>("token"),
    field<&Snapshot::after>("after", Presence::Optional),
    field_via<&Snapshot::cursors, &read_sorted<SortedInts>>("cursors", Presence::Defaulted),
    field<&Snapshot::kind>("kind", Presence::OptionalDefaulted),
};
constexpr StructDef kSnapshot{"struct Snapshot", kSnapshotFields};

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

void write_text_or_null(json::Writer& w, const std::optional<std::string>& s) {
  if (s)
    w.string(*s);
  else
    w.null();
}

void write_fields(json::Writer& w, const FieldMap& fields) {
  w.begin_object();
  for (const json::Member& m : fields) {
    w.key(m.key);
    w.value(m.value);
  }
  w.end_object();
}

void write_sorted(json::Writer& w, const SortedInts& m) {
  w.begin_object();
  for (const auto& [k, v] : m) {
    w.key(k);
    w.i64(v);
  }
  w.end_object();
}

void write_sorted(json::Writer& w, const SortedTexts& m) {
  w.begin_object();
  for (const auto& [k, v] : m) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
}

}  // namespace

const StructDef& json_def(User*) { return kUser; }
const StructDef& json_def(AccountCounts*) { return kAccountCounts; }
const StructDef& json_def(WireRow*) { return kWireRow; }
const StructDef& json_def(Upload*) { return kUpload; }
const StructDef& json_def(ImportJob*) { return kImportJob; }
const StructDef& json_def(ParkedRow*) { return kParkedRow; }
const StructDef& json_def(Snapshot*) { return kSnapshot; }
const StructDef& json_def(OlderTier*) { return kOlderTier; }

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
  if (!v || v->is_null()) return std::nullopt;
  auto s = read_parsed<Snapshot>(*v);
  if (!s) return std::nullopt;
  return std::move(*s);
}

void write_record(json::Writer& w, const User& r) {
  w.begin_object();
  w.key("id");
  w.string(r.id);
  w.key("email");
  w.string(r.email);
  w.end_object();
}

void write_record(json::Writer& w, const AccountCounts& r) {
  w.begin_object();
  w.key("state");
  w.string(r.state);
  w.key("lists");
  w.i64(r.lists);
  w.key("tasks");
  w.i64(r.tasks);
  w.end_object();
}

void write_record(json::Writer& w, const WireRow& r) {
  w.begin_object();
  w.key("entity");
  w.string(r.entity);
  w.key("id");
  w.string(r.id);
  w.key("fields");
  write_fields(w, r.fields);
  w.end_object();
}

void write_record(json::Writer& w, const Upload& r) {
  w.begin_object();
  w.key("upload_id");
  w.string(r.upload_id);
  w.key("expected_state");
  w.string(r.expected_state);
  w.key("name_suffix");
  w.string(r.name_suffix);
  w.key("rows");
  w.begin_array();
  for (const WireRow& row : r.rows) write_record(w, row);
  w.end_array();
  w.end_object();
}

void write_record(json::Writer& w, const ImportJob& r) {
  w.begin_object();
  w.key("job_id");
  w.string(r.job_id);
  w.key("state");
  w.string(r.state);
  w.end_object();
}

void write_record(json::Writer& w, const ParkedRow& r) {
  w.begin_object();
  w.key("entity");
  w.string(r.entity);
  w.key("id");
  w.string(r.id);
  w.key("op");
  w.string(r.op);
  w.key("fields");
  write_fields(w, r.fields);
  w.key("field_versions");
  write_sorted(w, r.field_versions);
  w.key("field_hlc");
  write_sorted(w, r.field_hlc);
  w.key("tries");
  w.i64(r.tries);
  if (r.undo_blocked) {
    w.key("undo_blocked");
    w.boolean(true);
  }
  if (r.at) {
    w.key("at");
    w.i64(*r.at);
  }
  w.end_object();
}

void write_record(json::Writer& w, const Snapshot& r) {
  w.begin_object();
  w.key("token");
  w.string(r.token);
  w.key("after");
  write_text_or_null(w, r.after);
  w.key("cursors");
  write_sorted(w, r.cursors);
  if (r.kind) {
    w.key("kind");
    w.string(*r.kind);
  }
  w.end_object();
}

void write_record(json::Writer& w, const OlderTier& r) {
  w.begin_object();
  w.key("token");
  write_text_or_null(w, r.token);
  w.key("after");
  write_text_or_null(w, r.after);
  w.key("done");
  w.boolean(r.done);
  w.end_object();
}

void write_parked_rows(json::Writer& w, std::span<const ParkedRow> rows) {
  w.begin_array();
  for (const ParkedRow& r : rows) write_record(w, r);
  w.end_array();
}

std::string parked_rows_text(std::span<const ParkedRow> rows) {
  json::Writer w;
  write_parked_rows(w, rows);
  return w.take();
}

}  // namespace bx::store
