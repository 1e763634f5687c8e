/*
 * Shortens UTF-8 text by counting lead bytes, stopping at the one that would start character n +
 * 1.
 */
#include "net/answer_bounds.h"

namespace bx::net {

std::string cut_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (count++ == n) break;
  }
  return std::string(s.substr(0, i));
}

}  // namespace bx::net
