// UTF-8 checks and repairs, below every area: texts from the JavaScript side
// are valid UTF-8, but stored columns, older files, file names, keychain
// items and other processes' arguments may not be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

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

// Where a text stops being UTF-8, as a decoder reports it: "invalid utf-8
// sequence of {n} bytes from index {i}" for a malformed sequence, "incomplete
// utf-8 byte sequence from index {i}" for one cut off by the end. None for
// valid UTF-8.
std::optional<std::string> utf8_error_text(std::string_view s);

// The text without the Unicode White_Space characters at its ends.
std::string_view trim_white_space(std::string_view s);

}  // namespace bx
