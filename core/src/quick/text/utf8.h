// UTF-8 walking for quick add. The entry point repairs its input once
// (json::utf8_lossy), so everything after it may assume well-formed text.
#pragma once

#include "json/text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace bx::quick {

using json::append_utf8;

// Length in bytes of the character that starts with byte `lead`.
inline size_t utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The code point that starts at byte i of well-formed text.
inline char32_t decode_at(std::string_view t, size_t i) {
  const auto b = [&](size_t k) { return char32_t(static_cast<unsigned char>(t[i + k])); };
  const char32_t c = b(0);
  if (c < 0x80) return c;
  if (c < 0xE0) return (c & 0x1F) << 6 | (b(1) & 0x3F);
  if (c < 0xF0) return (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

// The start of the character that ends at byte i (i > 0) of well-formed text.
inline size_t prev_char_start(std::string_view text, size_t i) {
  do --i;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
  return i;
}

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
// and a scalar value (what json::is_valid_utf8 answers), checked inline.
inline bool is_well_formed_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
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

// UTF-16 code units of well-formed text: two for characters from U+10000.
inline size_t utf16_length(std::string_view text) {
  // ASCII counts one unit per byte.
  size_t i = ascii_words_prefix(text), n = i;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    n += size_t((c & 0xC0) != 0x80) + size_t(c >= 0xF0);
  }
  return n;
}

}  // namespace bx::quick
