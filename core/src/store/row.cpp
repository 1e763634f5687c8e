#include "store/row.h"

namespace bx::store {

std::map<std::string, int64_t, std::less<>> clone_field_versions(const Row& row) {
  std::map<std::string, int64_t, std::less<>> out;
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

std::optional<std::string> json_str(const Row& row, std::string_view field) {
  const json::Value* v = row.fields.find(field);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

bool json_bool(const Row& row, std::string_view field) {
  const json::Value* v = row.fields.find(field);
  return v && v->is_bool() && v->as_bool();
}

bool compare_position_id(const Row& a, const Row& b) {
  const auto position = [](const Row& r) {
    const json::Value* v = r.fields.find("position");
    return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
  };
  if (const int c = position(a).compare(position(b))) return c < 0;
  return a.id < b.id;
}

}  // namespace bx::store
