#include "json/writer.h"

#include <charconv>
#include <algorithm>
#include <cmath>

#include "json/text.h"

namespace bx::json {

namespace {
// From this size take() hands the buffer out when at most half of it is
// spare.
constexpr size_t kHandOut = 4096;
}  // namespace

Writer::Writer(size_t reserve) : buf_(std::max(reserve, kLeast), '\0'), data_(buf_.data()), cap_(buf_.size()) {}

Writer& Writer::operator=(Writer&& o) noexcept {
  buf_ = std::move(o.buf_);
  data_ = o.data_;
  len_ = o.len_;
  cap_ = o.cap_;
  comma_ = o.comma_;
  o.buf_ = std::string();
  o.data_ = nullptr;
  o.len_ = o.cap_ = 0;
  o.comma_ = false;
  return *this;
}

void Writer::put_growing(const char* p, size_t n) {
  size_t cap = std::max(cap_ * 2, kLeast);
  // A large piece (an already written value) gets some room beyond it, so
  // that what follows it does not copy it again; not much, as the room is
  // filled when it is made.
  if (cap - len_ < n) cap = len_ + n + beyond(len_ + n);
  // The text and the piece are each copied once, and only the room beyond
  // them is filled.
  buf_.resize(len_);
  buf_.reserve(cap);
  buf_.append(p, n);
  buf_.resize(buf_.capacity());
  data_ = buf_.data();
  len_ += n;
  cap_ = buf_.size();
}

std::string Writer::take() {
  if (len_ < kHandOut || cap_ - len_ > len_) {
    std::string out(data_, len_);
    len_ = 0;
    comma_ = false;
    return out;
  }
  buf_.resize(len_);
  std::string out = std::move(buf_);
  buf_ = std::string();
  data_ = nullptr;
  len_ = cap_ = 0;
  comma_ = false;
  return out;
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
