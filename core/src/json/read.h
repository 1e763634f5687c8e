// Typed reading and writing of JSON: one generic reader and one generic
// writer walk the same declarative tables of fields and variants, so every
// form (requests, commands, stored records, server answers) fails with the
// same messages, and a record that is both read and written has one table.
//
// A struct is read from an object (members in any order, unknown keys
// skipped, a repeated field refused) or from an array (fields by position).
// An internally tagged union is an object whose first tag member selects the
// variant (a name, or in a buffered value also an index), or an array whose
// first element is the tag.
//
// Writing is compact, members in table order. A struct is written as an
// object (or, when its table says so, as the array of its values); a union
// as an object whose tag member comes first, followed by the members of the
// variant it holds. Each field has its writing rule (Write).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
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
#include "json/writer.h"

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

// How a field is written.
enum class Write : uint8_t {
  Always,       // on every record; an absent value as null
  IfSet,        // left out when absent, false, zero or empty
  DecimalText,  // an integer, as its decimal digits inside a string
};

using ReadFn = Status (*)(const Value& v, void* object, Source src);
// Writes the field's value (its key is written by the caller).
using WriteFn = void (*)(Writer& w, const void* object);
// Whether the field is left out of this record.
using OmitFn = bool (*)(const void* object);

struct FieldDef {
  std::string_view key;
  Presence presence;
  ReadFn read;
  WriteFn write = nullptr;  // none: never written
  OmitFn omit = nullptr;    // none: always written
};

struct StructDef {
  std::string_view expecting;  // "struct QuickOpts", "struct variant Query::List"
  std::span<const FieldDef> fields;
  // Written as the array of its values in field order instead of an object.
  bool positional = false;
};

struct VariantDef {
  std::string_view name;
  StructDef content;  // no fields for a unit variant
  // Makes this variant the union's value and returns its content struct.
  void* (*emplace)(void* out);
  // The content struct of a union holding this variant; none: the union
  // object itself (a struct whose kind member selects the variant).
  const void* (*content_of)(const void* in) = nullptr;
};

struct UnionDef {
  std::string_view tag;        // "type", "op"
  std::string_view expecting;  // "internally tagged enum Query"
  std::span<const VariantDef> variants;
  // The index of the variant a union holds; a union without it is only read
  // (and written as null).
  size_t (*active)(const void* in) = nullptr;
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

// The generic writers. A field without a writer is skipped.
void write_struct(Writer& w, const void* in, const StructDef& def);
// The members of a struct into an object the caller has opened.
void write_fields(Writer& w, const void* in, const StructDef& def);
void write_union(Writer& w, const void* in, const UnionDef& def);

// Either kind of table.
inline Status read_def(const Value& v, void* out, const StructDef& def, Source src) {
  return read_struct(v, out, def, src);
}
inline Status read_def(const Value& v, void* out, const UnionDef& def, Source) { return read_union(v, out, def); }
inline void write_def(Writer& w, const void* in, const StructDef& def) { write_struct(w, in, def); }
inline void write_def(Writer& w, const void* in, const UnionDef& def) { write_union(w, in, def); }

// A plain enumeration: a bare string naming a value, or an object whose
// single key names it with null or an empty object as its value. A number
// never names a value. Returns the value's index in `names`.
ReadResult<size_t> read_plain_enum(const Value& v, std::span<const std::string_view> names);

// ---------------------------------------------------------------------------
// Typed front end: Reader<T>::read and WriterOf<T>::write for plain types; a
// struct or union type provides `json_def(T*)` (found by argument-dependent
// lookup) returning its StructDef or UnionDef. A field whose member type has
// no Reader is only written; one whose type has no WriterOf is only read.

template <class T, class = void>
struct Reader;
template <class T, class = void>
struct WriterOf;

template <class T>
concept HasDef = requires { json_def(static_cast<T*>(nullptr)); };
template <class T>
concept Readable = requires { sizeof(Reader<T>); };
template <class T>
concept Writable = requires { sizeof(WriterOf<T>); };

template <class T>
struct Reader<T, std::enable_if_t<HasDef<T>>> {
  static Status read(const Value& v, T& out, Source src) {
    return read_def(v, &out, json_def(static_cast<T*>(nullptr)), src);
  }
};

template <class T>
struct WriterOf<T, std::enable_if_t<HasDef<T>>> {
  static void write(Writer& w, const T& in) { write_def(w, &in, json_def(static_cast<T*>(nullptr))); }
};

template <class T>
void write(Writer& w, const T& in) {
  WriterOf<T>::write(w, in);
}

// The compact text of a value.
template <class T>
std::string write_text(const T& in) {
  Writer w;
  write(w, in);
  return w.take();
}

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

// Written as a bare string.
template <class E>
struct WriterOf<E, std::enable_if_t<PlainEnum<E>>> {
  static void write(Writer& w, E e) { w.string(plain_enum_name(e)); }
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
struct WriterOf<std::string> {
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

// Views into records kept alive elsewhere, as view models hold them.
template <>
struct WriterOf<std::string_view> {
  static void write(Writer& w, std::string_view s) { w.string(s); }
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
struct WriterOf<bool> {
  static void write(Writer& w, bool b) { w.boolean(b); }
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
struct WriterOf<double> {
  static void write(Writer& w, double d) { w.f64(d); }
};

template <>
struct Reader<Value> {
  static Status read(const Value& v, Value& out, Source) {
    out = v;
    return Ok{};
  }
};

template <>
struct WriterOf<Value> {
  static void write(Writer& w, const Value& v) { w.value(v); }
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

template <class I>
struct WriterOf<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static void write(Writer& w, I i) {
    if constexpr (std::is_signed_v<I>)
      w.i64(i);
    else
      w.u64(i);
  }
};

template <Readable T>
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

// Null when absent.
template <Writable T>
struct WriterOf<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& in) {
    if (in)
      WriterOf<T>::write(w, *in);
    else
      w.null();
  }
};

template <Readable T>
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

template <Writable T>
struct WriterOf<std::span<const T>> {
  static void write(Writer& w, std::span<const T> in) {
    w.begin_array();
    for (const T& e : in) WriterOf<T>::write(w, e);
    w.end_array();
  }
};

template <Writable T>
struct WriterOf<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& in) { WriterOf<std::span<const T>>::write(w, in); }
};

// A two-element array: first, then second.
template <Writable A, Writable B>
struct WriterOf<std::pair<A, B>> {
  static void write(Writer& w, const std::pair<A, B>& in) {
    w.begin_array();
    WriterOf<A>::write(w, in.first);
    WriterOf<B>::write(w, in.second);
    w.end_array();
  }
};

// A map from text keys: an object, members in the map's order; a repeated
// key read keeps its last value.
template <Readable V, class Less>
struct Reader<std::map<std::string, V, Less>> {
  static Status read(const Value& v, std::map<std::string, V, Less>& out, Source src) {
    if (!v.is_object()) return err(invalid_type(v, "a map"));
    out.clear();
    for (const Member& m : v.as_object()) {
      V value{};
      if (auto s = Reader<V>::read(m.value, value, src); !s) return s;
      out.insert_or_assign(m.key, std::move(value));
    }
    return Ok{};
  }
};

template <Writable V, class Less>
struct WriterOf<std::map<std::string, V, Less>> {
  static void write(Writer& w, const std::map<std::string, V, Less>& in) {
    w.begin_object();
    for (const auto& [k, v] : in) {
      w.key(k);
      WriterOf<V>::write(w, v);
    }
    w.end_object();
  }
};

// ---------------------------------------------------------------------------
// Table builders.

namespace detail {
template <class S, class T>
S member_class(T S::*);
template <class S, class T>
T member_type(T S::*);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Types with an unset state: absent, false, zero or empty.
template <class T>
concept Unsettable = IsOptional<T>::value || std::is_arithmetic_v<T> || requires(const T& v) { v.empty(); };

template <Unsettable T>
bool unset(const T& v) {
  if constexpr (IsOptional<T>::value)
    return !v.has_value();
  else if constexpr (std::is_arithmetic_v<T>)
    return v == T{};
  else
    return v.empty();
}

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Not constexpr: a table that gives a member a writing rule its type cannot
// follow (IfSet to a value that cannot be unset, DecimalText to a
// non-integer) fails to compile where it calls this.
inline void rule_not_for_type() {}

// The reader of a field whose type is only written.
Status read_refused(const Value& v, void* object, Source src);
}  // namespace detail

template <auto M>
Status read_member(const Value& v, void* object, Source src) {
  using S = decltype(detail::member_class(M));
  auto& member = static_cast<S*>(object)->*M;
  return Reader<std::remove_cvref_t<decltype(member)>>::read(v, member, src);
}

template <auto M>
void write_member(Writer& w, const void* object) {
  using S = decltype(detail::member_class(M));
  const auto& member = static_cast<const S*>(object)->*M;
  WriterOf<std::remove_cvref_t<decltype(member)>>::write(w, member);
}

template <auto M>
void write_decimal(Writer& w, const void* object) {
  using S = decltype(detail::member_class(M));
  w.string(std::to_string(static_cast<const S*>(object)->*M));
}

template <auto M>
bool omit_unset(const void* object) {
  using S = decltype(detail::member_class(M));
  return detail::unset(static_cast<const S*>(object)->*M);
}

// field<&S::member>("key", presence, rule): one row of a struct's field
// table. A member of a type that is not read (or not written) gets no reader
// (or writer).
template <auto M>
constexpr FieldDef field(std::string_view key, Presence presence = Presence::Required,
                         Write rule = Write::Always) {
  using T = decltype(detail::member_type(M));
  static_assert(Readable<T> || Writable<T>, "a member type is read or written: is its json_def declared?");
  FieldDef f{key, presence, &detail::read_refused};
  if constexpr (Readable<T>) f.read = &read_member<M>;
  if constexpr (Writable<T>) f.write = &write_member<M>;
  if (rule == Write::IfSet) {
    if constexpr (detail::Unsettable<T>)
      f.omit = &omit_unset<M>;
    else
      detail::rule_not_for_type();
  }
  if (rule == Write::DecimalText) {
    if constexpr (detail::Integer<T>)
      f.write = &write_decimal<M>;
    else
      detail::rule_not_for_type();
  }
  return f;
}

// A row of a form that is only written: field<&S::member>("key", rule);
// when read, the field may be absent.
template <auto M>
constexpr FieldDef field(std::string_view key, Write rule) {
  return field<M>(key, Presence::Defaulted, rule);
}

// A member whose value is the record itself seen through another table:
// `{"kind":{"type":"time","due":...},"phrase":...}`, where the kind object
// is made of the record's own members.
template <const auto& Def>
Status read_record_as(const Value& v, void* object, Source src) {
  return read_def(v, object, Def, src);
}

template <const auto& Def>
void write_record_as(Writer& w, const void* object) {
  write_def(w, object, Def);
}

template <const auto& Def>
constexpr FieldDef record_as(std::string_view key, Presence presence = Presence::Required) {
  return FieldDef{key, presence, &read_record_as<Def>, &write_record_as<Def>};
}

// Variant helpers. A union is either a std::variant (each alternative a
// content struct) or a struct whose kind member selects the variant and
// which holds the members of every variant.

// Emplacer of alternative I of a std::variant V, for VariantDef::emplace.
template <class V, size_t I>
void* emplace_variant(void* out) {
  return &static_cast<V*>(out)->template emplace<I>();
}

// Alternative I of a std::variant V, for VariantDef::content_of.
template <class V, size_t I>
const void* variant_content(const void* in) {
  return &std::get<I>(*static_cast<const V*>(in));
}

// The row of alternative I of a std::variant V.
template <class V, size_t I>
constexpr VariantDef alternative(std::string_view name, StructDef content = {}) {
  return VariantDef{name, content, &emplace_variant<V, I>, &variant_content<V, I>};
}

// The alternative a std::variant V holds, for UnionDef::active.
template <class V>
size_t variant_index(const void* in) {
  return static_cast<const V*>(in)->index();
}

// The kind member K of a struct, for UnionDef::active.
template <auto K>
size_t kind_index(const void* in) {
  using S = decltype(detail::member_class(K));
  return size_t(static_cast<const S*>(in)->*K);
}

// Sets the kind member K to V, for VariantDef::emplace.
template <auto K, auto V>
void* set_kind(void* out) {
  using S = decltype(detail::member_class(K));
  static_cast<S*>(out)->*K = V;
  return out;
}

// An enumeration written as an object with the tag alone: {"type":"name"}.
// `names` are its texts in the order of its enumerators.
template <class E>
size_t enum_index(const void* in) {
  return size_t(*static_cast<const E*>(in));
}
template <class E, size_t I>
void* set_enum(void* out) {
  *static_cast<E*>(out) = E(I);
  return out;
}
namespace detail {
template <class E, class Names, size_t... I>
constexpr std::array<VariantDef, sizeof...(I)> unit_variants(const Names& names, std::index_sequence<I...>) {
  return {VariantDef{names[I], {}, &set_enum<E, I>}...};
}
}  // namespace detail
template <class E, size_t N>
constexpr std::array<VariantDef, N> unit_variants(const std::string_view (&names)[N]) {
  return detail::unit_variants<E>(names, std::make_index_sequence<N>{});
}
template <class E, size_t N>
constexpr std::array<VariantDef, N> unit_variants(const std::array<std::string_view, N>& names) {
  return detail::unit_variants<E>(names, std::make_index_sequence<N>{});
}

}  // namespace bx::json
