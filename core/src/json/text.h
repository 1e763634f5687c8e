// Texts the reader and writer build from values: the shortest round-trip
// form of a double, the quoted debug form of a string, the escaped JSON form
// of a string, and the description of a value met where another was expected.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/utf8.h"
#include "json/value.h"

namespace bx::json {

// Shortest digits that read back as the same double; plain decimal for
// magnitudes in [1e-5, 1e16) with ".0" for whole numbers, exponent form
// ("1e16", "1.5e-7") otherwise; "-0.0" for negative zero. Non-finite values
// give "NaN", "inf" and "-inf".
void append_float(std::string& out, double d);
std::string format_float(double d);

// The string in double quotes with \" \\ \t \r \n \0 escaped and every other
// non-printable character (and combining mark) as \u{hex}.
void append_debug_quoted(std::string& out, std::string_view s);
std::string debug_quoted(std::string_view s);

// The structural debug form of a request failure: the variant name, and for a
// variant with a text that text in parentheses, debug-quoted:
// Store("sqlite: busy").
std::string debug_text(const DomainError& e);

// The string as a JSON string literal: only the quotation mark, the reverse
// solidus and characters below U+0020 are escaped. `Out` has
// put(char) and put(const char*, size_t).
namespace detail {

// Whether any of the eight bytes is below U+0020, a quotation mark or a
// reverse solidus; tested a word at a time, since most text has none.
inline bool word_needs_escape(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  uint64_t v;
  std::memcpy(&v, p, 8);
  auto has_zero = [&](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  return ((v - kOnes * 0x20) & ~v & kHigh) | has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\'));
}

}  // namespace detail

template <class Out>
void put_json_string(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p < end; ++p) {
    while (end - p >= 8 && !detail::word_needs_escape(p)) p += 8;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.put(run, size_t(p - run));
    run = p + 1;
    switch (c) {
      case '"': out.put("\\\"", 2); break;
      case '\\': out.put("\\\\", 2); break;
      case '\b': out.put("\\b", 2); break;
      case '\f': out.put("\\f", 2); break;
      case '\n': out.put("\\n", 2); break;
      case '\r': out.put("\\r", 2); break;
      case '\t': out.put("\\t", 2); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.put(esc, 6);
      }
    }
  }
  out.put(run, size_t(end - run));
  out.put('"');
}

void append_json_string(std::string& out, std::string_view s);

// The UTF-8 checks live in base, below every area; the json names stay.
using ::bx::append_utf8;
using ::bx::ascii_words_prefix;
using ::bx::is_valid_utf8;
using ::bx::utf8_lossy;
using ::bx::utf8_sequence_at;

// Unicode lower case (full case mapping, root locale); ASCII text takes a
// fast path.
std::string lower_case(std::string_view text);

// The first n characters (code points) of valid UTF-8 text.
std::string_view prefix_chars(std::string_view text, size_t n);

// What a reader met, as its messages name it: "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "null",
// "sequence", "map".
std::string describe(const Value& v);

}  // namespace bx::json
