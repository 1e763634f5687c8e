// Texts the reader and writer build from values: the shortest round-trip
// form of a double, the quoted debug form of a string, the escaped JSON form
// of a string, and the description of a value met where another was expected.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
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
template <class Out>
void put_json_string(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p < end; ++p) {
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

// UTF-8 checks. Texts from the JavaScript side are valid UTF-8; stored
// columns, older files and file names may not be.
// The length of a leading stretch of ASCII, a multiple of eight bytes (the
// rest may hold more ASCII): read eight bytes at a time.
inline size_t ascii_words_prefix(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  return i;
}
// Whether the text is well-formed UTF-8, each character in its shortest form
// and a scalar value. Inline, as quick add checks every line it reads.
inline bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + ascii_words_prefix(s);
  const auto* const end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  while (p != end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;  // no overlong forms
      if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (size_t(end - p) <= need || p[1] < lo || p[1] > hi) return false;
    for (size_t k = 2; k <= need; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += need + 1;
  }
  return true;
}
// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t c);
// The length of the UTF-8 sequence at s[i] (1 to 4), with `valid` telling
// whether it is well formed; an invalid one counts as its maximal prefix.
size_t utf8_sequence_at(std::string_view s, size_t i, bool& valid);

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
