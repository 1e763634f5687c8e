#include "host/paths.h"

namespace bx::napi {

namespace {
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }
}  // namespace

std::optional<std::string> nul_path_error(std::string_view what, std::string_view path) {
  if (!has_nul(path)) return std::nullopt;
  return std::string(what) + " contains a NUL character";
}

json::Status refuse_nul_path(const json::Value& v) {
  if (v.is_string() && has_nul(v.as_string())) return err(json::invalid_value(v, "a path without NUL characters"));
  return Ok{};
}

}  // namespace bx::napi
