/*
 * Looks for NUL characters in paths, both plain arguments and JSON members.
 */
#include "host/paths.h"

#include "platform/files.h"

namespace bx::napi {

using platform::has_nul;

std::optional<std::string> nul_path_error(std::string_view what, std::string_view path) {
  if (!has_nul(path)) return std::nullopt;
  return std::string(what) + " contains a NUL character";
}

// A null given for an optional path is not a string, so it passes.
json::Status refuse_nul_path(const json::Value& v) {
  if (v.is_string() && has_nul(v.as_string())) return err(json::invalid_value(v, "a path without NUL characters"));
  return Ok{};
}

}  // namespace bx::napi
