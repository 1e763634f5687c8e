// Auth: which credentials the JavaScript side attaches to a request it
// performs for the engine. The token and the anti-forgery text are live
// credentials: they appear only inside the effects that carry an Auth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/fwd.h"

namespace bx {

struct Auth {
  enum class Kind : uint8_t { None, Bearer, Cookie };
  Kind kind = Kind::None;
  std::string token;                // Bearer: the access token
  std::optional<std::string> csrf;  // Cookie: the anti-forgery token, when known

  static Auth none() { return {}; }
  static Auth bearer(std::string token) { return {Kind::Bearer, std::move(token), {}}; }
  static Auth cookie(std::optional<std::string> csrf) { return {Kind::Cookie, {}, std::move(csrf)}; }
  bool operator==(const Auth&) const = default;
};

// {"type":"none"} / {"type":"bearer","token":...} / {"type":"cookie","csrf":...|null}
const json::UnionDef& json_def(Auth*);

}  // namespace bx
