/*
 * Looks up and compares the parts of a Row: typed reads of its fields, the order by position, and
 * equality of whole records. The readers fold a missing member and one of the wrong type into one
 * answer, so callers need no type checks. row_eq relies on json_opt_eq from the rows code to
 * compare values.
 */
#include "store/row.h"

#include "store/rows.h"

namespace bx::store {

std::map<std::string, int64_t, std::less<>> clone_field_versions(const Row& row) {
  std::map<std::string, int64_t, std::less<>> out;
  // Both maps sort by the same rule, so the end is always the right hint and no search is needed.
  for (const auto& [name, v] : row.fv) out.emplace_hint(out.end(), name, v.version);
  return out;
}

std::optional<FieldVersion> field_version_of(const Row& row, std::string_view field) {
  const auto it = row.fv.find(field);
  if (it == row.fv.end()) return std::nullopt;
  return it->second;
}

json::Value row_field(const Row& row, std::string_view field) {
  const json::Value* v = row.fields.find(field);
  return v ? *v : json::Value();
}

std::optional<std::string> json_str(const Row& row, std::string_view field) { return json_str(row.fields, field); }

std::optional<std::string> json_str(const FieldMap& fields, std::string_view field) {
  const json::Value* v = fields.find(field);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

bool json_bool(const Row& row, std::string_view field) {
  const json::Value* v = row.fields.find(field);
  return v && v->is_bool() && v->as_bool();
}

// Absent and null mean on, unlike json_bool, where they read as false. Any non-bool value, such as
// the text "true", means off.
bool reminder_switched_on(const json::Value* reminder_on) {
  return !reminder_on || reminder_on->is_null() || (reminder_on->is_bool() && reminder_on->as_bool());
}

bool reminder_switched_on(const Row& row) { return reminder_switched_on(row.fields.find(Field::reminder_on)); }

// The lambda returns views into the rows, so no position is copied during a sort. Comparison is by
// bytes: "10" comes before "9". Equal positions fall back to the id, which keeps the order
// definite for rows with different ids.
bool compare_position_id(const Row& a, const Row& b) {
  const auto position = [](const Row& r) {
    const json::Value* v = r.fields.find(Field::position);
    return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
  };
  if (const int c = position(a).compare(position(b))) return c < 0;
  return a.id < b.id;
}

namespace {

bool same_members(const FieldMap& a, const FieldMap& b) {
  if (a.size() != b.size()) return false;
  for (const json::Member& m : a) {
    const json::Value* other = b.find(m.key);
    // The null test on other is needed because json_opt_eq takes absent and null as equal:
    // {"x":null} and {"y":null} would otherwise match.
    if (!other || !json_opt_eq(&m.value, other)) return false;
  }
  return true;
}

}  // namespace

bool row_eq(const Row& a, const Row& b) {
  return a.kind == b.kind && a.id == b.id && a.deleted_at == b.deleted_at && a.fv == b.fv &&
         same_members(a.fields, b.fields) && same_members(a.local, b.local) && same_members(a.extra, b.extra);
}

}  // namespace bx::store
