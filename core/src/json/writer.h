// Writer: compact JSON written straight into one growing buffer. Keys are
// written in the order the caller gives them; commas are placed by the
// writer. Strings escape only the quotation mark, the reverse solidus and
// characters below U+0020.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace bx::json {

class Writer {
 public:
  explicit Writer(size_t reserve = 128);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  Writer(Writer&& o) noexcept { *this = std::move(o); }
  Writer& operator=(Writer&& o) noexcept;

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member key; the next call writes its value.
  void key(std::string_view k);

  void null() { value_text("null", 4); }
  void boolean(bool b) { b ? value_text("true", 4) : value_text("false", 5); }
  void u64(uint64_t v);
  void i64(int64_t v);
  void f64(double v);  // non-finite values are written as null
  void string(std::string_view s);
  // An already written JSON value.
  void raw(std::string_view json) { value_text(json.data(), json.size()); }
  // One already written value given in parts, as raw() writes their
  // concatenation: `each` calls its argument with every part, about `size`
  // bytes in all. When the buffer must grow, it grows once, copying the
  // text so far and the parts once each and filling only the room beyond
  // them, so that a large value kept in pieces costs one copy.
  template <class Each>
  void raw_parts(size_t size, Each&& each);
  void value(const Value& v);

  // A member with a text value; with an optional one, null when absent.
  void string_member(std::string_view k, std::string_view v) {
    key(k);
    string(v);
  }
  template <class S>
  void string_or_null_member(std::string_view k, const std::optional<S>& v) {
    key(k);
    if (v) string(*v); else null();
  }

  std::string_view text() const { return {data_, len_}; }
  // The text written; the writer is left empty. A large text leaves in the
  // buffer it was written in rather than as a copy; a small one is copied
  // to its size, so that a text kept long carries no spare room.
  std::string take();

  // Buffer access for the escaping helpers.
  void put(char c) {
    if (len_ == cap_) return put_growing(&c, 1);
    data_[len_++] = c;
  }
  void put(const char* p, size_t n) {
    if (cap_ - len_ < n) return put_growing(p, n);
    std::memcpy(data_ + len_, p, n);
    len_ += n;
  }

 private:
  void sep() {
    if (comma_) put(',');
  }
  void open(char c) {
    sep();
    put(c);
    comma_ = false;
  }
  void close(char c) {
    put(c);
    comma_ = true;
  }
  void value_text(const char* p, size_t n) {
    sep();
    put(p, n);
    comma_ = true;
  }
  // Moves the text to a larger buffer with the piece after it.
  void put_growing(const char* p, size_t n);
  // The room a growth leaves beyond a large piece, so that what follows it
  // does not copy it again; not much, as the room is filled when it is made.
  static size_t beyond(size_t size) { return std::min<size_t>(size / 2, 16384); }
  // Beyond what a string holds inside itself.
  static constexpr size_t kLeast = 32;

  // The buffer is a string so that take() can hand it out; data_ points
  // into it and cap_ is its size. Never short enough to be held inside the
  // string object, so that a move keeps data_ valid.
  std::string buf_;
  char* data_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
  bool comma_ = false;  // a value was written at this level, so the next needs a comma
};

template <class Each>
void Writer::raw_parts(size_t size, Each&& each) {
  sep();
  if (cap_ - len_ >= size) {
    each([this](std::string_view part) { put(part.data(), part.size()); });
  } else {
    buf_.resize(len_);
    buf_.reserve(std::max(len_ + size + beyond(len_ + size), kLeast));
    each([this](std::string_view part) { buf_.append(part); });
    len_ = buf_.size();
    buf_.resize(buf_.capacity());
    data_ = buf_.data();
    cap_ = buf_.size();
  }
  comma_ = true;
}

// Compact text of a dynamic value.
std::string to_string(const Value& v);

}  // namespace bx::json
