#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "json/text.h"

namespace bx::json {

Writer::Writer(size_t reserve) : buf_(new char[reserve ? reserve : 1]), cap_(reserve ? reserve : 1) {}

void Writer::grow(size_t need) {
  size_t cap = cap_ * 2;
  // A large piece (an already written value) gets room beyond it, so that
  // what follows it does not copy it again.
  if (cap - len_ < need) cap = len_ + need + (len_ + need) / 2;
  std::unique_ptr<char[]> next(new char[cap]);
  std::memcpy(next.get(), buf_.get(), len_);
  buf_ = std::move(next);
  cap_ = cap;
}

void Writer::key(std::string_view k) {
  sep();
  put_json_string(*this, k);
  put(':');
  comma_ = false;
}

void Writer::u64(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  value_text(buf, size_t(r.ptr - buf));
}

void Writer::i64(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  value_text(buf, size_t(r.ptr - buf));
}

void Writer::f64(double v) {
  if (!std::isfinite(v)) return null();
  std::string s;
  append_float(s, v);
  value_text(s.data(), s.size());
}

void Writer::string(std::string_view s) {
  sep();
  put_json_string(*this, s);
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
