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

// Whether a byte continues a character rather than beginning one.
inline bool is_continuation_byte(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// The start of the character that ends at byte i (i > 0) of well-formed text.
inline size_t prev_char_start(std::string_view text, size_t i) {
  do --i;
  while (i > 0 && is_continuation_byte(text[i]));
  return i;
}

// Whether every byte is ASCII.
inline bool is_ascii(std::string_view text) {
  for (size_t i = json::ascii_words_prefix(text); i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// UTF-16 code units of well-formed text: two for characters from U+10000.
inline size_t utf16_length(std::string_view text) {
  // ASCII counts one unit per byte.
  size_t i = json::ascii_words_prefix(text), n = i;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    n += size_t(!is_continuation_byte(char(c))) + size_t(c >= 0xF0);
  }
  return n;
}

}  // namespace bx::quick
