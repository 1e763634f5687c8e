/*
 * Steps through, encodes, repairs and trims UTF-8 held in plain byte strings. The lossy copy and
 * the error text both walk a string by the length utf8_sequence_at returns, which is at least 1
 * even at a bad byte, so their loops end. Trimming stands apart from that walk and matches the
 * byte patterns of white space at either end.
 */
#include "base/utf8.h"

namespace bx {

// Needs i < s.size(), as the lead byte is read unchecked. On a fault the length stops before the
// offending byte, which the caller then reads as a new start: for E2 82 41 it returns 2, and 41
// comes next as a plain "A".
size_t utf8_sequence_at(std::string_view s, size_t i, bool& valid) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  valid = true;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 fall through to the invalid branch, since they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      valid = false;
      return k;
    }
    const unsigned char d = b(i + k);
    // Only the second byte has a range narrowed by the lead; later ones take any continuation
    // byte.
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) {
      valid = false;
      return k;
    }
  }
  return need + 1;
}

// The caller must pass a scalar value, as surrogates and values past U+10FFFF are not checked for.
// U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, giving E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // A replacement takes three bytes and may stand for one, so the result can outgrow the input;
  // the string then grows past this reserve.
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    bool valid;
    const size_t n = utf8_sequence_at(s, i, valid);
    if (valid)
      out.append(s.substr(i, n));
    else
      out += "\xEF\xBF\xBD";
    i += n;
  }
  return out;
}

std::optional<std::string> utf8_error_text(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    bool valid;
    const size_t n = utf8_sequence_at(s, i, valid);
    if (!valid) {
      // A good lead byte whose sequence runs into the end is incomplete; any
      // other fault is a malformed sequence of the bytes read so far.
      const auto lead = static_cast<unsigned char>(s[i]);
      // A bad continuation byte lies inside the text, so i + n reaches the end only when bytes ran
      // out or the last byte is itself a bad lead. The lead test sorts out the latter: the FF in
      // "ab\xFF" is invalid, not incomplete.
      if (i + n == s.size() && lead >= 0xC2 && lead <= 0xF4)
        return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " + std::to_string(i);
    }
    i += n;
  }
  return std::nullopt;
}

namespace {

// Byte length of the Unicode White_Space character that begins s, or 0.
size_t white_space_at_front(std::string_view s) {
  // Reads past the end give 0, which matches no pattern, so empty or cut-off input yields 0.
  auto b = [&](size_t i) { return i < s.size() ? uint8_t(s[i]) : uint8_t(0); };
  const uint8_t b0 = b(0);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
  if (b0 == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;                // U+0085, U+00A0
  if (b0 == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;                  // U+1680
  if (b0 == 0xe2 && b(1) == 0x80) {
    const uint8_t c = b(2);
    if ((c >= 0x80 && c <= 0x8a) || c == 0xa8 || c == 0xa9 || c == 0xaf) return 3;  // U+2000..
  }
  if (b0 == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;                  // U+205F
  if (b0 == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;                  // U+3000
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  while (size_t n = white_space_at_front(s)) s.remove_prefix(n);
  for (;;) {
    size_t cut = 0;
    // The match must cover the whole suffix. In "x\xC2\x85" one byte fails and two match; without
    // the equality, the suffix " x" would match its space and lose the x.
    for (size_t k = 1; k <= 3 && k <= s.size() && !cut; ++k)
      if (white_space_at_front(s.substr(s.size() - k)) == k) cut = k;
    if (!cut) return s;
    s.remove_suffix(cut);
  }
}

}  // namespace bx
