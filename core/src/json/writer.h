// Writer: compact JSON written straight into one growing buffer. Keys are
// written in the order the caller gives them; commas are placed by the
// writer. Strings escape only the quotation mark, the reverse solidus and
// characters below U+0020.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace bx::json {

class Writer {
 public:
  explicit Writer(size_t reserve = 128) { out_.reserve(reserve); }

  void begin_object() { sep(); out_.push_back('{'); comma_ = false; }
  void end_object() { out_.push_back('}'); comma_ = true; }
  void begin_array() { sep(); out_.push_back('['); comma_ = false; }
  void end_array() { out_.push_back(']'); comma_ = true; }

  // A member key; the next call writes its value.
  void key(std::string_view k);

  void null() { sep(); out_ += "null"; comma_ = true; }
  void boolean(bool b) { sep(); out_ += b ? "true" : "false"; comma_ = true; }
  void u64(uint64_t v);
  void i64(int64_t v);
  void f64(double v);  // non-finite values are written as null
  void string(std::string_view s);
  // An already written JSON value.
  void raw(std::string_view json) { sep(); out_.append(json); comma_ = true; }
  void value(const Value& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void sep() {
    if (comma_) out_.push_back(',');
  }
  std::string out_;
  bool comma_ = false;  // a value was written at this level, so the next needs a comma
};

// Compact text of a dynamic value.
std::string to_string(const Value& v);

}  // namespace bx::json
