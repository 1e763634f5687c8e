/*
 * Translates entity rows into SQL parameters and stored column values back into JSON. For a write,
 * each field is matched to its column position, encoded by column type and bound in the order in
 * which the cached upsert text names the columns; fields without a column are gathered into one
 * JSON object. For a read, both public decoders fill the same borrowed view and share one
 * function, which accepts values whose storage type differs from the declared one. Field versions
 * travel as JSON text, and malformed entries are dropped when it is parsed.
 */
#include "store/codec.h"
#include "json/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "json/scanner.h"
#include "json/writer.h"
#include "store/number_text.h"

namespace bx::store {

namespace {

// The upsert text of each kind, built once from the catalogue.
const std::string& upsert_sql(EntityKind k) {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const auto texts = [] {
    std::array<std::string, kEntityKinds.size()> all;
    for (EntityKind kind : kEntityKinds) {
      std::vector<std::string_view> names{"id"};
      for (const Column& c : entity_columns(kind)) names.push_back(c.name);
      // This order, with id first, then the catalogue columns, then deleted_at, fv and extra, must
      // match the order in which encode_row_upsert pushes its parameters.
      names.insert(names.end(), {Field::deleted_at, "fv", "extra"});
      std::string& s = all[size_t(kind)];
      // For the home kind this gives INSERT INTO home_order (id, kind, position, deleted_at, fv,
      // extra) with six placeholders.
      s = "INSERT INTO ";
      s += entity_table(kind);
      s += " (";
      for (size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += names[i];
      }
      s += ") VALUES (";
      for (size_t i = 0; i < names.size(); ++i) s += i ? ", ?" : "?";
      s += ") ON CONFLICT(id) DO UPDATE SET ";
      // Starts at 1 because id is the conflict key. All other columns are overwritten, so a value
      // absent from the new row replaces the stored one with NULL.
      for (size_t i = 1; i < names.size(); ++i) {
        if (i > 1) s += ", ";
        s += names[i];
        s += " = excluded.";
        s += names[i];
      }
    }
    return all;
  }();
  return texts[size_t(k)];
}

// A stored value as the codec reads it, without copying its bytes.
struct Stored {
  // Tells which of the members below is set. The text is borrowed and must be decoded before its
  // source changes or goes away.
  SqlValue::Type type;
  int64_t i = 0;
  double d = 0;
  std::string_view s;
};

json::Value decode_stored(const Stored& v, ColumnType t) {
  using Ty = SqlValue::Type;
  if (v.type == Ty::Null || v.type == Ty::Blob) return json::Value();
  switch (t) {
    case ColumnType::Text:
    case ColumnType::Json:
      // A number found in a text column becomes its text. This holds for Json columns too, so a
      // stored integer 42 comes back as the string "42".
      if (v.type == Ty::Integer) return json::Value(int_to_text(v.i));
      if (v.type == Ty::Real) {
        std::string s;
        append_plain_float(s, v.d);
        return json::Value(std::move(s));
      }
      if (t == ColumnType::Text) return json::Value(json::utf8_lossy(v.s));
      if (v.s.empty()) return json::Value();
      {
        auto parsed = json::parse_value(json::utf8_lossy(v.s));
        // Text that does not parse reads as null, so one bad value does not fail the whole row.
        return parsed ? std::move(*parsed) : json::Value();
      }
    case ColumnType::Integer:
    case ColumnType::Real:
      if (v.type == Ty::Integer) return json::Value(v.i);
      // JSON has no infinity or NaN, so these become null.
      if (v.type == Ty::Real) return std::isfinite(v.d) ? json::Value(v.d) : json::Value();
      {
        // Text in a numeric column always comes back as a float, even in an Integer column.
        const auto d = read_decimal_float(v.s);
        return d && std::isfinite(*d) ? json::Value(*d) : json::Value();
      }
    case ColumnType::Bool:
      if (v.type == Ty::Integer) return json::Value(v.i != 0);
      if (v.type == Ty::Real) return json::Value(v.d != 0.0);
      {
        const auto d = read_decimal_float(v.s);
        // Only text that reads as zero is false; text that gives no number at all counts as true.
        return json::Value(!(d && *d == 0.0));
      }
  }
  return json::Value();
}

void append_js_number(std::string& out, double x) {
  if (std::isfinite(x) && std::fabs(x) < 1e21 && x == std::trunc(x)) {
    // Whole numbers below 1e21 are written with all their digits.
    char buf[32];
    // Below 1e21 there are at most 21 digits and a sign, so 32 bytes are enough and the conversion
    // cannot run out of room.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0);
    out.append(buf, r.ptr);
    return;
  }
  append_plain_float(out, x);
}

}  // namespace

int64_t version_of_number(const json::Value& n) {
  switch (n.kind()) {
    case json::Kind::UInt:
      // Casting a larger unsigned value would turn it negative and make a very new version look
      // old, so it is capped.
      return n.as_uint() > uint64_t(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : int64_t(n.as_uint());
    case json::Kind::Int: return n.as_int();
    case json::Kind::Double: return saturating_trunc(n.as_double());
    default: return 0;
  }
}

std::string int_to_text(int64_t i) {
  // The longest value has 19 digits and a sign, 20 characters in all.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  return std::string(buf, r.ptr);
}

// Follows JavaScript's string conversion for containers: array elements are joined by commas, a
// null element leaves an empty place, and an object gives a fixed text. [1, null, "a"] becomes
// "1,,a", while a null outside an array is written as "null".
void append_js_string(std::string& out, const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::String: out += v.as_string(); return;
    case json::Kind::Null: out += "null"; return;
    case json::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case json::Kind::UInt:
      if (v.as_uint() <= uint64_t(std::numeric_limits<int64_t>::max())) {
        out += int_to_text(int64_t(v.as_uint()));
      } else {
        // Values above the int64_t range pass through a double and are rounded:
        // 18446744073709551615 comes out as 18446744073709551616.
        append_js_number(out, double(v.as_uint()));
      }
      return;
    case json::Kind::Int: out += int_to_text(v.as_int()); return;
    case json::Kind::Double: append_js_number(out, v.as_double()); return;
    case json::Kind::Array: {
      bool first = true;
      for (const json::Value& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (!e.is_null()) append_js_string(out, e);
      }
      return;
    }
    case json::Kind::Object: out += "[object Object]"; return;
  }
}

std::string js_string_of(const json::Value& v) {
  if (v.is_string()) return v.as_string();
  std::string s;
  append_js_string(s, v);
  return s;
}

SqlValue encode_column_value(ColumnType type, const json::Value* value) {
  // An absent field and a JSON null are stored alike, so callers can pass a failed lookup straight
  // in.
  if (!value || value->is_null()) return SqlValue::null();
  const json::Value& v = *value;
  switch (type) {
    case ColumnType::Text:
      return SqlValue::text(js_string_of(v));
    case ColumnType::Integer: {
      // Through a 64-bit float, as stored rows have always been written.
      const auto d = v.get_f64();
      if (!d || !std::isfinite(*d)) return SqlValue::null();
      // The float holds whole numbers exactly only up to 2^53, so 9007199254740993 is stored as
      // 9007199254740992.
      return SqlValue::integer(saturating_trunc(*d));
    }
    case ColumnType::Bool:
      // Only a JSON true is stored as 1; the number 1 or the string "true" gives 0.
      return SqlValue::integer(v.is_bool() && v.as_bool() ? 1 : 0);
    case ColumnType::Real: {
      const auto d = v.get_f64();
      if (!d || !std::isfinite(*d)) return SqlValue::null();
      return SqlValue::real(*d);
    }
    case ColumnType::Json:
      // A string keeps its quotes here, unlike in a Text column, so that decoding can parse it
      // back.
      return SqlValue::text(json::to_string(v));
  }
  return SqlValue::null();
}

json::Value decode_column_value(const SqlValue& value, ColumnType type) {
  Stored s{};
  s.type = value.type();
  // Null and blob values set no member, and decode_stored turns both into null.
  switch (value.type()) {
    case SqlValue::Type::Integer: s.i = value.as_integer(); break;
    case SqlValue::Type::Real: s.d = value.as_real(); break;
    case SqlValue::Type::Text: s.s = value.as_text(); break;
    default: break;
  }
  return decode_stored(s, type);
}

// Reads straight from the result row without building an SqlValue. The accessor is chosen by the
// type actually stored, not by the declared one.
json::Value decode_column(const ResultRow& row, int index, ColumnType type) {
  Stored s{};
  s.type = row.column_type(index);
  switch (s.type) {
    case SqlValue::Type::Integer: s.i = row.column_int64(index); break;
    case SqlValue::Type::Real: s.d = row.column_double(index); break;
    case SqlValue::Type::Text: s.s = row.column_bytes(index); break;
    default: break;
  }
  return decode_stored(s, type);
}

std::string fv_to_text(const FieldVersions& fv) {
  json::Writer w(16 + fv.size() * 40);
  w.begin_object();
  // Each field becomes a pair of version and hlc, as in {"title":[7,"..."]}, the shape that
  // parse_fv_text expects.
  for (const auto& [name, v] : fv) {
    w.key(name);
    w.begin_array();
    w.i64(v.version);
    w.string(v.hlc);
    w.end_array();
  }
  w.end_object();
  return w.take();
}

FieldVersions parse_fv_text(std::optional<std::string_view> text) {
  FieldVersions out;
  if (!text || text->empty()) return out;
  auto parsed = json::parse_value(*text);
  if (!parsed || !parsed->is_object()) return out;
  for (json::Member& m : parsed->as_object()) {
    // A bad entry is skipped alone and the others are kept. An entry needs an array that starts
    // with a number; without a string after it, hlc keeps its default.
    if (!m.value.is_array()) continue;
    json::Array& a = m.value.as_array();
    if (a.empty() || !a[0].is_number()) continue;
    FieldVersion fv;
    fv.version = version_of_number(a[0]);
    if (a.size() > 1 && a[1].is_string()) fv.hlc = std::move(a[1].as_string());
    // When a name occurs twice, the last entry wins.
    out.insert_or_assign(std::move(m.key), std::move(fv));
  }
  return out;
}

Statement encode_row_upsert(const Row& row) {
  const auto cols = entity_columns(row.kind);
  // The value of each catalogue column, found in one pass over the fields.
  std::array<const json::Value*, kMaxEntityColumns> slot{};
  const json::Value* deleted_field = nullptr;
  json::Object extra = row.extra.members();
  // Replaces an existing key, so a value in the row's fields wins over the same name in row.extra
  // and the object gets no duplicate from here.
  auto put_extra = [&](const json::Member& m) {
    for (json::Member& e : extra)
      if (e.key == m.key) {
        e.value = m.value;
        return;
      }
    extra.push_back(m);
  };
  for (const json::Member& m : row.fields) {
    // Handled before the column lookup: the catalogue does not list deleted_at, so it would
    // otherwise end up in extra.
    if (m.key == Field::deleted_at) {
      if (!deleted_field) deleted_field = &m.value;
      continue;
    }
    if (const auto i = entity_column_index(row.kind, m.key)) {
      // The first of several equal names wins. A synced field that bears a local column's name,
      // such as an attachment's state, is dropped: it reaches neither the column nor extra.
      if (!cols[*i].local && !slot[*i]) slot[*i] = &m.value;
      continue;
    }
    put_extra(m);
  }

  Statement st{SqlText::persistent(upsert_sql(row.kind)), {}};
  auto& p = st.params;
  // The four are id, deleted_at, fv and extra; a task binds 22 + 4 = 26 values.
  p.reserve(cols.size() + 4);
  p.push_back(SqlValue::text(row.id));
  for (size_t i = 0; i < cols.size(); ++i) {
    const json::Value* v = cols[i].local ? row.local.find(cols[i].name) : slot[i];
    p.push_back(encode_column_value(cols[i].type, v));
  }
  // A string in the fields takes precedence over row.deleted_at. With any other value there, null
  // included, row.deleted_at decides.
  if (deleted_field && deleted_field->is_string())
    p.push_back(SqlValue::text(deleted_field->as_string()));
  else if (row.deleted_at)
    p.push_back(SqlValue::text(*row.deleted_at));
  else
    p.push_back(SqlValue::null());
  p.push_back(SqlValue::text(fv_to_text(row.fv)));
  p.push_back(SqlValue::text(json::to_string(json::Value(std::move(extra)))));
  return st;
}

}  // namespace bx::store
