/*
 * Encodes in one pass over the bytes; a space listed in `kept` stays a space even under
 * Space::Plus.
 */
#include "base/percent.h"

namespace bx {

std::string percent_encode(std::string_view text, std::string_view kept, Space space) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so byte 0xC3 indexes kHex at 12 and 3, never below zero.
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || (c != 0 && kept.find(ch) != std::string_view::npos)) {
      out += ch;
    } else if (c == ' ' && space == Space::Plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace bx
