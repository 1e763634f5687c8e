/*
 * Converts the import record between JSON and ImportState, cuts a server's job object down to the
 * members listed in a table, and derives a job's state and error code. The cut walks job and table
 * together: kept_object looks up each key through member_for, and kept_member applies the entry's
 * shape and calls kept_object again for nested objects. The state helpers give the same answer for
 * a cut job as for a whole one, because the table keeps the state and error_code leaves.
 */
#include "store/import_state.h"

#include "store/key_values.h"

#include <array>
#include <span>

#include "json/text.h"
#include "json/writer.h"

namespace bx::store {

namespace {

using json::field;
using json::Presence;
// Defaulted lets a key be missing but not null, while OptionalDefaulted also takes null as absent:
// {"v":null} fails to read, {"job":null} reads as no job. A field added here must be added to
// import_state_to_json too, or it is lost when the record is written again.
constexpr json::FieldDef kImportStateFields[] = {
    field<&ImportState::v>("v", Presence::Defaulted),
    field<&ImportState::state>("state", Presence::OptionalDefaulted),
    field<&ImportState::job_id>("job_id", Presence::OptionalDefaulted),
    field<&ImportState::job>("job", Presence::OptionalDefaulted),
    field<&ImportState::rev>("rev", Presence::Defaulted),
    field<&ImportState::cancel_requested>("cancel_requested", Presence::Defaulted),
    field<&ImportState::seen>("seen", Presence::Defaulted),
    field<&ImportState::error>("error", Presence::OptionalDefaulted),
    field<&ImportState::authorize_url>("authorize_url", Presence::OptionalDefaulted),
    field<&ImportState::request_key>("request_key", Presence::OptionalDefaulted),
};
constexpr json::StructDef kImportStateDef{"struct ImportState", kImportStateFields};

// The views point at string literals and stay valid for the whole run. The array size must equal
// the number of names: a larger size would leave empty views at the end, and an empty state text
// would then match one of them.
constexpr std::array<std::string_view, 12> kJobStates = {
    "queued",           "mapping",          "fetching", "planning", "applying", "exchanging",
    "awaiting_consent", "awaiting_confirm", "done",     "failed",   "expired",  "cancelled"};

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// ---- The members of a job the engine reads

// A member of the kept job: a leaf (any value that is neither an object nor
// an array), an object walked by its members, or an array of objects. The
// key "*" stands for every member of an object.
struct JobMember {
  // Leaf is the default shape, so a table entry made of a key alone stands for a plain value.
  enum class Shape : uint8_t { Leaf, Object, Objects };
  std::string_view key;
  Shape shape = Shape::Leaf;
  std::span<const JobMember> members;
};
using Shape = JobMember::Shape;

// For objects whose keys are data and cannot be listed. Nested values are still dropped:
// {"a":4,"b":{"c":1}} is kept as {"a":4}.
constexpr JobMember kEveryLeaf[] = {{"*"}};
constexpr JobMember kFetched[] = {{"lists_fetched"}, {"tasks_fetched"}};
constexpr JobMember kAccountCounts[] = {{"lists"}, {"tasks"}};
constexpr JobMember kNew[] = {{"new"}};
constexpr JobMember kTaskCounts[] = {{"new"}, {"update"}, {"merge"}, {"edited"}};
constexpr JobMember kImportCounts[] = {{"lists", Shape::Object, kNew}, {"tasks", Shape::Object, kTaskCounts}};
constexpr JobMember kPreview[] = {
    {"account", Shape::Object, kAccountCounts}, {"import", Shape::Object, kImportCounts}, {"has_data"}};
constexpr JobMember kImported[] = {{"lists"}, {"tasks"},     {"completed_tasks"}, {"steps"},   {"notes"},  {"labels"},
                                   {"links"}, {"attachments"}, {"reminders"},     {"repeats"}, {"starred"}};
constexpr JobMember kFeature[] = {{"feature"}};
constexpr JobMember kTasks[] = {{"tasks"}};
constexpr JobMember kCount[] = {{"count"}};
constexpr JobMember kCodeCount[] = {{"code"}, {"count"}};
constexpr JobMember kCoverage[] = {
    {"imported", Shape::Object, kImported},      {"not_available", Shape::Objects, kFeature},
    {"updated", Shape::Object, kTasks},          {"kept_edited", Shape::Object, kTasks},
    {"kept_deleted", Shape::Object, kEveryLeaf}, {"possible_duplicate", Shape::Object, kCount},
    {"adjusted", Shape::Objects, kCodeCount},    {"skipped", Shape::Objects, kCodeCount},
    {"errors", Shape::Objects, kCodeCount},
};
constexpr JobMember kJob[] = {
    {"state"},
    {"id"},
    {"rev"},
    {"error_code"},
    {"progress", Shape::Object, kFetched},
    {"preview", Shape::Object, kPreview},
    {"coverage", Shape::Object, kCoverage},
    {"applied_seqs", Shape::Object, kEveryLeaf},
};

// Declared early because kept_member and kept_object call each other. The recursion follows the
// table and ends at its leaves, so the table bounds its depth, however deep the job is.
json::Value kept_object(const json::Value& object, std::span<const JobMember> members);

// The value as the member keeps it; none when it has another shape (its
// reader then finds nothing, as it finds nothing usable in it).
std::optional<json::Value> kept_member(const json::Value& v, const JobMember& m) {
  switch (m.shape) {
    case Shape::Leaf:
      if (v.is_object() || v.is_array()) return std::nullopt;
      return v;
    case Shape::Object:
      if (!v.is_object()) return std::nullopt;
      return kept_object(v, m.members);
    case Shape::Objects: {
      if (!v.is_array()) return std::nullopt;
      // Elements that are no objects are left out, so the array can get shorter:
      // [{"code":"c","count":1,"at":{}},2] becomes [{"code":"c","count":1}]. An object with none
      // of the listed members stays as {}.
      json::Value out = json::Value::array();
      for (const json::Value& e : v.as_array())
        if (e.is_object()) out.push_back(kept_object(e, m.members));
      return out;
    }
  }
  return std::nullopt;
}

// The entry of the table for a key: its own, else "*" when there is one.
const JobMember* member_for(std::span<const JobMember> members, std::string_view key) {
  const JobMember* any = nullptr;
  // The scan goes on past "*", so an exact key wins wherever it stands in the table.
  for (const JobMember& m : members) {
    if (m.key == key) return &m;
    if (m.key == "*") any = &m;
  }
  return any;
}

// The members kept, in the server's order (a server body holds each key
// once).
json::Value kept_object(const json::Value& object, std::span<const JobMember> members) {
  // The value must already be known to be an object; both callers check that first.
  json::Object out;
  for (const json::Member& e : object.as_object())
    if (const JobMember* m = member_for(members, e.key))
      if (auto kept = kept_member(e.value, *m)) out.push_back({e.key, std::move(*kept)});
  return json::Value(std::move(out));
}

// Error texts shown in a view are cut as the failed answers' codes are.
constexpr size_t kErrorCodeChars = 40;

}  // namespace

const json::StructDef& json_def(ImportState*) { return kImportStateDef; }

json::ReadResult<ImportState> read_import_state(const json::Value& v) {
  if (!v.is_object()) return err(json::invalid_type(v, kImportStateDef.expecting));
  return json::read_as<ImportState>(v, json::Source::Parsed);
}

json::Value kept_import_job(const json::Value& job) {
  // A job that is no object becomes {}, which import_job_state then reads as "failed".
  return job.is_object() ? kept_object(job, kJob) : json::Value::object();
}

json::Value import_state_to_json(const ImportState& s) {
  return json::Value(json::Object{
      {"v", s.v},
      {"state", text_or_null(s.state)},
      {"job_id", text_or_null(s.job_id)},
      {"job", s.job ? *s.job : json::Value()},
      {"rev", s.rev},
      {"cancel_requested", s.cancel_requested},
      {"seen", s.seen},
      {"error", text_or_null(s.error)},
      {"authorize_url", text_or_null(s.authorize_url)},
      {"request_key", text_or_null(s.request_key)},
  });
}

bool import_state_fits(const ImportState& s) {
  // Measures the text of the whole record, all ten keys included, not the job alone. A text of
  // exactly 65536 bytes still fits.
  return json::to_string(import_state_to_json(s)).size() <= kImportStateMaxBytes;
}

std::string_view import_job_state(const json::Value& job) {
  // The result is a view into kJobStates, never into the job, so it may outlive the job. The match
  // is exact: "Done" reads as "failed".
  if (const json::Value* st = job.find("state"); st && st->is_string())
    for (std::string_view name : kJobStates)
      if (name == st->as_string()) return name;
  return "failed";
}

bool import_job_is_final(const json::Value& job) {
  // An unknown or missing state counts as final, because it has already become "failed" here.
  const std::string_view s = import_job_state(job);
  return s == "done" || s == "failed" || s == "expired" || s == "cancelled";
}

std::optional<std::string> import_job_error_code(const json::Value& job) {
  const std::string_view s = import_job_state(job);
  if (s != "failed" && s != "expired" && s != "cancelled") return std::nullopt;
  // A code of 44 characters comes back as its first 40. A job {"state":"paused"} without a code
  // gives "failed", since the unknown state was replaced above.
  if (const json::Value* code = job.find("error_code"); code && code->is_string() && !code->as_string().empty())
    return std::string(json::prefix_chars(code->as_string(), kErrorCodeChars));
  return std::string(s);
}

StoreResult<std::optional<ImportState>> load_import_state(Connection& c) {
  auto record = get_device_value(c, kImportStateKey);
  if (!record) return err(std::move(record).error());
  if (!*record) return std::optional<ImportState>();
  // Stored text that is not JSON arrives here as JSON null, which is no object, so it takes the
  // same path as a record with a wrong field: the read error is dropped and the caller sees no
  // import.
  auto state = read_import_state(**record);
  if (!state) return std::optional<ImportState>();
  return std::optional<ImportState>(std::move(*state));
}

}  // namespace bx::store
