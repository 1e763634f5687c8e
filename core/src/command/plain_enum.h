// Plain enumerations inside commands: a value is named by a bare string, or
// by an object whose single member's key names it and whose member value is
// null or an empty object. A number never names a value.
//
// An enumeration E takes part by declaring `plain_enum_names(E*)` (found by
// argument-dependent lookup), its texts in the order of its enumerators; it
// is then read as a command field like any other type.
#pragma once

#include <concepts>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "json/read.h"

namespace bx {

template <class E>
concept PlainEnum = std::is_enum_v<E> && requires {
  { plain_enum_names(static_cast<E*>(nullptr)) } -> std::same_as<std::span<const std::string_view>>;
};

// The position of the named value in `names`, or the reader's error.
json::ReadResult<size_t> read_plain_enum_value(const json::Value& v,
                                               std::span<const std::string_view> names);

template <PlainEnum E>
std::string_view plain_enum_name(E e) {
  return plain_enum_names(static_cast<E*>(nullptr))[size_t(e)];
}

}  // namespace bx

namespace bx::json {

template <class E>
struct Reader<E, std::enable_if_t<PlainEnum<E>>> {
  static Status read(const Value& v, E& out, Source) {
    auto k = read_plain_enum_value(v, plain_enum_names(static_cast<E*>(nullptr)));
    if (!k) return err(std::move(k).error());
    out = E(*k);
    return Ok{};
  }
};

}  // namespace bx::json
