/*
 * Decodes one UTF-8 character to its code point, letting the lead byte alone decide how many bytes
 * are read.
 */
#include "quick/text/utf8.h"

namespace bx::quick {

char32_t decode_at(std::string_view t, size_t i) {
  const auto b = [&](size_t k) { return char32_t(static_cast<unsigned char>(t[i + k])); };
  const char32_t c = b(0);
  if (c < 0x80) return c;
  if (c < 0xE0) return (c & 0x1F) << 6 | (b(1) & 0x3F);
  // E4 B8 AD gives 4, 38 and 2D, joined as U+4E2D.
  if (c < 0xF0) return (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

}  // namespace bx::quick
