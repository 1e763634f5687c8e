/*
 * Reads JSON into untyped objects and writes them back by walking tables of fields and variants,
 * whose function pointers know the real types. Reading has two routes: from a scanned Value,
 * through read_struct and read_union, or straight from text, through read_struct_text, which adds
 * positions to faults. Both stop at the first fault and may leave the target partly filled, so a
 * caller should use the object only on success. Field order in a table matters, since it sets
 * array positions, output order and which missing field is reported.
 */
#include "json/read.h"

#include "json/scanner.h"

#include <string>

namespace bx::json {

namespace {

// Optional is not among them: such a field may be absent from an object, but an array that ends
// before it is refused.
bool defaulted(Presence p) {
  return p == Presence::Defaulted || p == Presence::OptionalDefaulted;
}

std::string with_elements(std::string_view expecting, size_t n) {
  std::string s(expecting);
  s += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  return s;
}

std::string in_sequence(size_t k) {
  return std::to_string(k) + (k == 1 ? " element in sequence" : " elements in sequence");
}

// Fields seen so far; structs have few fields, tables of up to 64 are enough.
struct Seen {
  // One bit per field index. A table must not exceed 64 fields, since a shift by 64 or more is
  // undefined.
  uint64_t bits = 0;
  bool test(size_t i) const { return (bits >> i) & 1; }
  void set(size_t i) { bits |= uint64_t(1) << i; }
};

ReadResult<size_t> select_variant(const Value& tag, const UnionDef& def) {
  const size_t count = def.variants.size();
  if (tag.is_string()) {
    for (size_t k = 0; k < count; ++k)
      if (def.variants[k].name == tag.as_string()) return k;
    std::vector<std::string_view> names;
    names.reserve(count);
    for (auto& v : def.variants) names.push_back(v.name);
    return err(unknown_variant(tag.as_string(), names));
  }
  // Only an unsigned number can be an index. With 3 variants, 2 selects the last and 3 is an
  // invalid value, while a negative number or a float falls through to the invalid type below.
  if (tag.kind() == Kind::UInt) {
    if (tag.as_uint() < count) return size_t(tag.as_uint());
    return err(invalid_value(tag, "variant index 0 <= i < " + std::to_string(count)));
  }
  return err(invalid_type(tag, "variant identifier"));
}

}  // namespace

Status read_object_fields(const Object& members, std::string_view skip_key, void* out,
                          const StructDef& def, Source src) {
  Seen seen;
  const size_t n = def.fields.size();
  for (const Member& m : members) {
    // A union passes its tag here, since the tag is not in the variant's own table and was already
    // judged. An empty skip_key skips nothing.
    if (!skip_key.empty() && m.key == skip_key) continue;
    for (size_t i = 0; i < n; ++i) {
      const FieldDef& f = def.fields[i];
      if (f.key != m.key) continue;
      // Checked before reading, so the first value is not overwritten. Unknown keys match no row,
      // so their repeats pass unnoticed.
      if (seen.test(i)) return err(duplicate_field(f.key));
      seen.set(i);
      BX_TRY(f.read(m.value, out, src));
      break;
    }
  }
  // Runs after all members are read, so a bad value is reported ahead of a missing field.
  for (size_t i = 0; i < n; ++i)
    if (!seen.test(i) && def.fields[i].presence == Presence::Required)
      return err(missing_field(def.fields[i].key));
  return Ok{};
}

Status read_array_fields(const Array& elems, size_t first, void* out, const StructDef& def,
                         Source src) {
  // first must not exceed the array's size, or this unsigned subtraction wraps. read_union passes
  // 1 only after refusing an empty array.
  const size_t given = elems.size() - first;
  const size_t n = def.fields.size();
  for (size_t i = 0; i < n; ++i) {
    const FieldDef& f = def.fields[i];
    if (i < given) {
      BX_TRY(f.read(elems[first + i], out, src));
    } else if (!defaulted(f.presence)) {
      // Here i equals the number of elements given: 2 elements for 3 required fields fail at i = 2
      // with "invalid length 2" and an expectation ending in "with 3 elements".
      return err(invalid_length(i, with_elements(def.expecting, n)));
    }
  }
  // Surplus is judged last, so a fault in a field wins. With 4 elements for 3 fields, Parsed
  // expects "fewer elements in array" and Buffered "3 elements in sequence".
  if (given > n) {
    if (src == Source::Parsed) return err(invalid_length(given, "fewer elements in array"));
    return err(invalid_length(given, in_sequence(n)));
  }
  return Ok{};
}

Status read_struct(const Value& v, void* out, const StructDef& def, Source src) {
  switch (v.kind()) {
    case Kind::Object: return read_object_fields(v.as_object(), {}, out, def, src);
    case Kind::Array: return read_array_fields(v.as_array(), 0, out, def, src);
    default: return err(invalid_type(v, def.expecting));
  }
}

Status read_variant_content(const Value& rest, size_t variant, void* out, const UnionDef& def) {
  const VariantDef& vd = def.variants[variant];
  void* content = vd.emplace(out);
  // Variant content always reads as buffered, whatever the outer value was.
  if (rest.is_object()) {
    // A variant without fields ignores whatever else the object holds, but its array form still
    // goes through the length check below.
    if (vd.content.fields.empty()) return Ok{};
    return read_object_fields(rest.as_object(), def.tag, content, vd.content, Source::Buffered);
  }
  return read_array_fields(rest.as_array(), 0, content, vd.content, Source::Buffered);
}

Status read_union(const Value& v, void* out, const UnionDef& def) {
  if (v.is_object()) {
    std::optional<size_t> k;
    // The whole object is searched before anything is stored, because the tag may stand after the
    // fields it governs. This also finds a repeated tag, and a bad tag leaves out untouched.
    for (const Member& m : v.as_object()) {
      if (m.key != def.tag) continue;
      if (k) return err(duplicate_field(def.tag));
      auto selected = select_variant(m.value, def);
      if (!selected) return err(std::move(selected).error());
      k = *selected;
    }
    if (!k) return err(missing_field(def.tag));
    const VariantDef& vd = def.variants[*k];
    void* content = vd.emplace(out);
    if (vd.content.fields.empty()) return Ok{};
    return read_object_fields(v.as_object(), def.tag, content, vd.content, Source::Buffered);
  }
  if (v.is_array()) {
    const Array& a = v.as_array();
    if (a.empty()) return err(missing_field(def.tag));
    auto k = select_variant(a[0], def);
    if (!k) return err(std::move(k).error());
    const VariantDef& vd = def.variants[*k];
    // Element 0 was the tag, so field 0 of the variant is read from element 1.
    return read_array_fields(a, 1, vd.emplace(out), vd.content, Source::Buffered);
  }
  return err(invalid_type(v, def.expecting));
}

namespace {

// One field's value at the scanner's place. A container where the field wants
// a scalar is refused before it is read, where the scanner stands; any other
// fault stands after the value.
Status read_field_text(Scanner& sc, const FieldDef& f, void* out) {
  auto c = sc.peek_ws();
  if (!c) return err(sc.peek_error("EOF while parsing a value"));
  if (*c == '[' || *c == '{') {
    // The empty probe shows whether the field takes such a container at all. Only a refusal of the
    // container itself counts: a struct with required fields may report a missing field for the
    // empty object, and that is ignored because the real value may hold it. A probe that succeeds
    // has already written to out, which the real read below then replaces.
    const Value probe = *c == '[' ? Value::array() : Value::object();
    auto s = f.read(probe, out, Source::Parsed);
    const std::string refused = std::string("invalid type: ") + (*c == '[' ? "sequence" : "map");
    if (!s && s.error().message.rfind(refused, 0) == 0) return err(sc.fix(std::move(s).error()));
  }
  auto v = sc.parse_value();
  if (!v) return err(std::move(v).error());
  auto s = f.read(*v, out, Source::Parsed);
  if (!s) return err(sc.fix(std::move(s).error()));
  return Ok{};
}

Status walk_object_text(Scanner& sc, void* out, const StructDef& def) {
  Seen seen;
  const size_t n = def.fields.size();
  bool first = true;
  for (;;) {
    auto more = sc.has_next_key(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    sc.eat();
    auto key = sc.parse_string_body();
    if (!key) return err(std::move(key).error());
    size_t i = 0;
    while (i < n && def.fields[i].key != *key) ++i;
    // Refused before the colon is consumed, so the fault's position lies right after the repeated
    // key.
    if (i < n && seen.test(i)) return err(duplicate_field(def.fields[i].key));
    BX_TRY(sc.object_colon());
    if (i == n) {
      // An unknown member's value must still be parsed to move past it, so malformed JSON inside
      // it fails the whole read.
      auto skipped = sc.parse_value();
      if (!skipped) return err(std::move(skipped).error());
      continue;
    }
    seen.set(i);
    BX_TRY(read_field_text(sc, def.fields[i], out));
  }
  for (size_t i = 0; i < n; ++i)
    if (!seen.test(i) && def.fields[i].presence == Presence::Required)
      return err(missing_field(def.fields[i].key));
  return Ok{};
}

Status walk_array_text(Scanner& sc, void* out, const StructDef& def) {
  const size_t n = def.fields.size();
  bool first = true;
  // Once the array has ended, the scanner is not asked again; the remaining turns only check that
  // the fields left may be absent.
  bool ended = false;
  for (size_t i = 0; i < n; ++i) {
    if (!ended) {
      auto more = sc.has_next_element(first);
      if (!more) return err(std::move(more).error());
      ended = !*more;
    }
    if (!ended) {
      BX_TRY(read_field_text(sc, def.fields[i], out));
    } else if (!defaulted(def.fields[i].presence)) {
      return err(invalid_length(i, with_elements(def.expecting, n)));
    }
  }
  // At most n elements are consumed. With 2 fields, the third element of [1,2,3] is left for
  // end_array to refuse.
  return Ok{};
}

}  // namespace

Status read_struct_text(std::string_view text, void* out, const StructDef& def) {
  Scanner sc(text);
  sc.keep_repeated_keys(false);
  auto c = sc.peek_ws();
  if (!c) return err(sc.peek_error("EOF while parsing a value"));
  if (*c == '{' || *c == '[') {
    BX_TRY(sc.enter());
    sc.eat();
    Status walked = *c == '{' ? walk_object_text(sc, out, def) : walk_array_text(sc, out, def);
    // The closing bracket is tried even after a failed walk, so that a missing field gets a
    // position behind it. The walk's fault still wins over the one from closing.
    Status closed = *c == '{' ? sc.end_object() : sc.end_array();
    sc.leave();
    if (!walked) return err(sc.fix(std::move(walked).error()));
    BX_TRY(closed);
  } else {
    // Only a character that can start a literal, number or string goes on to be parsed and refused
    // by type; anything else is a syntax fault at this place.
    if (*c != 'n' && *c != 't' && *c != 'f' && *c != '-' && *c != '"' && !(*c >= '0' && *c <= '9'))
      return err(sc.peek_error("expected value"));
    auto v = sc.parse_value();
    if (!v) return err(std::move(v).error());
    return err(sc.fix(invalid_type(*v, def.expecting)));
  }
  return sc.end();
}

namespace detail {
// Stands in for the reader of a write-only field, so giving that key is an error, unlike an
// unknown key, which is skipped.
Status read_refused(const Value& v, void*, Source) { return err(invalid_type(v, "a value that is only written")); }
}  // namespace detail

void write_fields(Writer& w, const void* in, const StructDef& def) {
  for (const FieldDef& f : def.fields) {
    if (!f.write || (f.omit && f.omit(in))) continue;
    w.key(f.key);
    f.write(w, in);
  }
}

void write_struct(Writer& w, const void* in, const StructDef& def) {
  if (def.positional) {
    w.begin_array();
    for (const FieldDef& f : def.fields)
      if (f.write) f.write(w, in);
    w.end_array();
    return;
  }
  w.begin_object();
  write_fields(w, in, def);
  w.end_object();
}

void write_union(Writer& w, const void* in, const UnionDef& def) {
  if (!def.active) return w.null();
  // The index from active is used unchecked, so the variants must be listed in the order of the
  // alternatives or enumerators it counts.
  const VariantDef& v = def.variants[def.active(in)];
  w.begin_object();
  w.key(def.tag);
  w.string(v.name);
  // Without content_of the fields are taken from the union object itself, as for a struct whose
  // kind member selects the variant.
  write_fields(w, v.content_of ? v.content_of(in) : in, v.content);
  w.end_object();
}

ReadResult<size_t> read_plain_enum(const Value& v, std::span<const std::string_view> names) {
  auto lookup = [&](std::string_view name) -> ReadResult<size_t> {
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return k;
    return err(unknown_variant(name, names));
  };
  if (v.is_string()) return lookup(v.as_string());
  if (!v.is_object()) return err(invalid_type(v, "string or map"));
  const Object& members = v.as_object();
  // Refuses the empty object as well as one with several members.
  if (members.size() != 1) return err(invalid_value(v, "map with a single key"));
  // The name is judged before the payload: an unknown name wins over a bad payload.
  auto k = lookup(members[0].key);
  if (!k) return k;
  const Value& payload = members[0].value;
  // {"a":null} and {"a":{}} both name a; {"a":[]} is refused, although it is empty too.
  const bool unit = payload.is_null() || (payload.is_object() && payload.as_object().empty());
  if (!unit) return err(invalid_type(payload, "unit"));
  return k;
}

}  // namespace bx::json
