// Paths the module receives from JavaScript. The system reads a path only up
// to its first NUL character, so a path holding one would name another file:
// every such path is refused before it is used, as the runtime's own file
// functions refuse it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/read.h"

namespace bx::napi {

// The error text for a path argument named `what` ("{what} contains a NUL
// character"); none when the system would see the whole path.
std::optional<std::string> nul_path_error(std::string_view what, std::string_view path);

// A path member of a configuration read from JSON: read as the member's type
// (a text, or an optional text), and a text holding a NUL is refused with the
// reader's "invalid value" fault at its position.
json::Status refuse_nul_path(const json::Value& v);

template <auto M>
json::Status read_path_member(const json::Value& v, void* object, json::Source src) {
  if (auto s = json::read_member<M>(v, object, src); !s) return s;
  return refuse_nul_path(v);
}

template <auto M>
constexpr json::FieldDef path_field(std::string_view key, json::Presence presence = json::Presence::Required) {
  return json::FieldDef{key, presence, &read_path_member<M>};
}

}  // namespace bx::napi
