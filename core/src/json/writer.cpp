#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "json/text.h"

namespace bx::json {

void Writer::key(std::string_view k) {
  sep();
  append_json_string(out_, k);
  out_.push_back(':');
  comma_ = false;
}

void Writer::u64(uint64_t v) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  comma_ = true;
}

void Writer::i64(int64_t v) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  comma_ = true;
}

void Writer::f64(double v) {
  if (!std::isfinite(v)) return null();
  sep();
  append_float(out_, v);
  comma_ = true;
}

void Writer::string(std::string_view s) {
  sep();
  append_json_string(out_, s);
  comma_ = true;
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return null();
    case Kind::Bool: return boolean(v.as_bool());
    case Kind::UInt: return u64(v.as_uint());
    case Kind::Int: return i64(v.as_int());
    case Kind::Double: return f64(v.as_double());
    case Kind::String: return string(v.as_string());
    case Kind::Array:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      return end_array();
    case Kind::Object:
      begin_object();
      for (const Member& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      return end_object();
  }
}

std::string to_string(const Value& v) {
  Writer w(64);
  w.value(v);
  return w.take();
}

}  // namespace bx::json
