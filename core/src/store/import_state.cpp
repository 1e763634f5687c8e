#include "store/import_state.h"

#include "store/key_values.h"

#include <array>

namespace bx::store {

namespace {

using json::field;
using json::Presence;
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

constexpr std::array<std::string_view, 12> kJobStates = {
    "queued",           "mapping",          "fetching", "planning", "applying", "exchanging",
    "awaiting_consent", "awaiting_confirm", "done",     "failed",   "expired",  "cancelled"};

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

const json::StructDef& json_def(ImportState*) { return kImportStateDef; }

json::ReadResult<ImportState> read_import_state(const json::Value& v) {
  if (!v.is_object()) return err(json::invalid_type(v, kImportStateDef.expecting));
  return json::read_as<ImportState>(v, json::Source::Parsed);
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

std::string_view import_job_state(const json::Value& job) {
  if (const json::Value* st = job.find("state"); st && st->is_string())
    for (std::string_view name : kJobStates)
      if (name == st->as_string()) return name;
  return "failed";
}

bool import_job_is_final(const json::Value& job) {
  const std::string_view s = import_job_state(job);
  return s == "done" || s == "failed" || s == "expired" || s == "cancelled";
}

std::optional<std::string> import_job_error_code(const json::Value& job) {
  const std::string_view s = import_job_state(job);
  if (s != "failed" && s != "expired" && s != "cancelled") return std::nullopt;
  if (const json::Value* code = job.find("error_code"); code && code->is_string() && !code->as_string().empty())
    return code->as_string();
  return std::string(s);
}

StoreResult<std::optional<ImportState>> load_import_state(Connection& c) {
  auto record = get_device_value(c, "import");
  if (!record) return err(std::move(record).error());
  if (!*record) return std::optional<ImportState>();
  auto state = read_import_state(**record);
  if (!state) return err(StoreError::bad_format(state.error().text()));
  return std::optional<ImportState>(std::move(*state));
}

}  // namespace bx::store
