// Typed reading of json::Value: one generic reader walks declarative tables
// of fields and variants, so every form (requests, commands, stored records,
// server answers) fails with the same messages.
//
// A struct is read from an object (members in any order, unknown keys
// skipped, a repeated field refused) or from an array (fields by position).
// An internally tagged union is an object whose first tag member selects the
// variant (a name, or in a buffered value also an index), or an array whose
// first element is the tag.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.h"
#include "json/value.h"

namespace bx::json {

// Where a value came from decides how an array with elements beyond the last
// field is refused: a value buffered from a text (and everything inside a
// tagged union) says "{k} elements in sequence", a whole parsed record says
// "fewer elements in array".
enum class Source : uint8_t { Buffered, Parsed };

enum class Presence : uint8_t {
  Required,           // must be given
  Optional,           // absent or null mean none; must be given in the array form
  Defaulted,          // may be absent (keeps its default); null is refused
  OptionalDefaulted,  // absent or null mean none, also in the array form
};

using ReadFn = Status (*)(const Value& v, void* object, Source src);

struct FieldDef {
  std::string_view key;
  Presence presence;
  ReadFn read;
};

struct StructDef {
  std::string_view expecting;  // "struct QuickOpts", "struct variant Query::List"
  std::span<const FieldDef> fields;
};

struct VariantDef {
  std::string_view name;
  StructDef content;  // no fields for a unit variant
  // Makes this variant the union's value and returns its content struct.
  void* (*emplace)(void* out);
};

struct UnionDef {
  std::string_view tag;        // "type", "op"
  std::string_view expecting;  // "internally tagged enum Query"
  std::span<const VariantDef> variants;
};

// The generic readers. `out` is the default-initialised object that the
// fields are written into.
Status read_struct(const Value& v, void* out, const StructDef& def, Source src);
Status read_object_fields(const Object& members, std::string_view skip_key, void* out,
                          const StructDef& def, Source src);
Status read_array_fields(const Array& elems, size_t first, void* out, const StructDef& def,
                         Source src);
Status read_union(const Value& v, void* out, const UnionDef& def);
// The fields of a variant already selected by scan_tagged (rest is the held
// Object or Array).
Status read_variant_content(const Value& rest, size_t variant, void* out, const UnionDef& def);

// A struct read straight from a text (a configuration handed over as JSON
// text), every fault carrying the position where the scanner stopped: a
// field's fault after its value, a missing field after the closing bracket,
// an element beyond the last field as "trailing characters". Only whitespace
// may follow the struct.
Status read_struct_text(std::string_view text, void* out, const StructDef& def);

// A plain enumeration: a bare string naming a value, or an object whose
// single key names it with null or an empty object as its value. A number
// never names a value. Returns the value's index in `names`.
ReadResult<size_t> read_plain_enum(const Value& v, std::span<const std::string_view> names);

// ---------------------------------------------------------------------------
// Typed front end: Reader<T>::read for plain types; a struct or union type
// provides `json_def(T*)` (found by argument-dependent lookup) returning its
// StructDef or UnionDef.

template <class T, class = void>
struct Reader {
  static Status read(const Value& v, T& out, Source src) {
    const auto& def = json_def(static_cast<T*>(nullptr));
    if constexpr (std::is_same_v<std::decay_t<decltype(def)>, StructDef>)
      return read_struct(v, &out, def, src);
    else
      return read_union(v, &out, def);
  }
};

template <class T>
Status read(const Value& v, T& out, Source src = Source::Buffered) {
  return Reader<T>::read(v, out, src);
}

template <class T>
ReadResult<T> read_as(const Value& v, Source src = Source::Buffered) {
  T out{};
  if (auto s = read(v, out, src); !s) return err(std::move(s).error());
  return out;
}

// An enumeration E read as a plain enumeration declares
// `plain_enum_names(E*)` (found by argument-dependent lookup): its texts in
// the order of its enumerators.
template <class E>
concept PlainEnum = std::is_enum_v<E> && requires {
  { plain_enum_names(static_cast<E*>(nullptr)) } -> std::same_as<std::span<const std::string_view>>;
};

template <PlainEnum E>
std::string_view plain_enum_name(E e) {
  return plain_enum_names(static_cast<E*>(nullptr))[size_t(e)];
}

// The value named exactly by `text`; none for any other text.
template <PlainEnum E>
std::optional<E> parse_plain_enum(std::string_view text) {
  const auto names = plain_enum_names(static_cast<E*>(nullptr));
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == text) return E(k);
  return std::nullopt;
}

template <class E>
struct Reader<E, std::enable_if_t<PlainEnum<E>>> {
  static Status read(const Value& v, E& out, Source) {
    auto k = read_plain_enum(v, plain_enum_names(static_cast<E*>(nullptr)));
    if (!k) return err(std::move(k).error());
    out = E(*k);
    return Ok{};
  }
};

template <>
struct Reader<std::string> {
  static Status read(const Value& v, std::string& out, Source) {
    if (!v.is_string()) return err(invalid_type(v, "a string"));
    out = v.as_string();
    return Ok{};
  }
};

template <>
struct Reader<bool> {
  static Status read(const Value& v, bool& out, Source) {
    if (!v.is_bool()) return err(invalid_type(v, "a boolean"));
    out = v.as_bool();
    return Ok{};
  }
};

template <>
struct Reader<double> {
  static Status read(const Value& v, double& out, Source) {
    auto d = v.get_f64();
    if (!d) return err(invalid_type(v, "f64"));
    out = *d;
    return Ok{};
  }
};

template <>
struct Reader<Value> {
  static Status read(const Value& v, Value& out, Source) {
    out = v;
    return Ok{};
  }
};

template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, int8_t>) return "i8";
  if constexpr (std::is_same_v<I, int16_t>) return "i16";
  if constexpr (std::is_same_v<I, int32_t>) return "i32";
  if constexpr (std::is_same_v<I, int64_t>) return "i64";
}

template <class I>
struct Reader<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Status read(const Value& v, I& out, Source) {
    using L = std::numeric_limits<I>;
    if (v.kind() == Kind::UInt) {
      if (v.as_uint() <= uint64_t(L::max())) {
        out = I(v.as_uint());
        return Ok{};
      }
      return err(invalid_value(v, int_name<I>()));
    }
    if (v.kind() == Kind::Int) {
      if (L::is_signed && v.as_int() >= int64_t(L::min())) {
        out = I(v.as_int());
        return Ok{};
      }
      return err(invalid_value(v, int_name<I>()));
    }
    return err(invalid_type(v, int_name<I>()));
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static Status read(const Value& v, std::optional<T>& out, Source src) {
    if (v.is_null()) {
      out.reset();
      return Ok{};
    }
    T t{};
    if (auto s = Reader<T>::read(v, t, src); !s) return s;
    out = std::move(t);
    return Ok{};
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static Status read(const Value& v, std::vector<T>& out, Source src) {
    if (!v.is_array()) return err(invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) {
      T t{};
      if (auto s = Reader<T>::read(e, t, src); !s) return s;
      out.push_back(std::move(t));
    }
    return Ok{};
  }
};

// ---------------------------------------------------------------------------
// Table builders.

namespace detail {
template <class S, class T>
S member_class(T S::*);
}  // namespace detail

template <auto M>
Status read_member(const Value& v, void* object, Source src) {
  using S = decltype(detail::member_class(M));
  auto& member = static_cast<S*>(object)->*M;
  return Reader<std::remove_cvref_t<decltype(member)>>::read(v, member, src);
}

// field<&S::member>("key", presence): one row of a struct's field table.
template <auto M>
constexpr FieldDef field(std::string_view key, Presence presence = Presence::Required) {
  return FieldDef{key, presence, &read_member<M>};
}

// Emplacer of alternative I of a std::variant V, for VariantDef::emplace.
template <class V, size_t I>
void* emplace_variant(void* out) {
  return &static_cast<V*>(out)->template emplace<I>();
}

}  // namespace bx::json
