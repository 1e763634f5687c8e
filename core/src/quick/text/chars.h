// Single-character classes. The pattern-defined ones answer exactly what
// their one-character pattern answers: ASCII from the table below (which a
// test holds to the patterns), everything else by a search of the one
// character.
#pragma once

#include <array>
#include <cstdint>

namespace bx::quick {

namespace ascii_class {
enum : uint8_t { latin_word = 1, letter = 2, word = 4, word_or_colon = 8, meaningful = 16 };
// Per ASCII character, the classes it is in: letters are in all five; digits,
// '#', '@' and '_' are word characters; ':' joins them in word_or_colon; the
// symbols $ + < = > ^ ` | ~ and the digits are meaningful.
inline constexpr std::array<uint8_t, 128> kTable = [] {
  std::array<uint8_t, 128> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[size_t(c)] = t[size_t(c - 'a' + 'A')] = 31;
  for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = latin_word | word | word_or_colon | meaningful;
  for (char c : {'#', '@', '_'}) t[size_t(c)] = latin_word | word | word_or_colon;
  t[size_t(':')] = word_or_colon;
  for (char c : {'$', '+', '<', '=', '>', '^', '`', '|', '~'}) t[size_t(c)] = meaningful;
  return t;
}();
inline bool in(char32_t c, uint8_t cls) { return kTable[c] & cls; }
}  // namespace ascii_class

// Beyond ASCII, the class's pattern is asked.
bool is_latin_word_char_beyond_ascii(char32_t c);
bool is_letter_beyond_ascii(char32_t c);
bool is_word_char_beyond_ascii(char32_t c);
bool is_word_or_colon_char_beyond_ascii(char32_t c);
bool is_meaningful_char_beyond_ascii(char32_t c);

inline bool is_latin_word_char(char32_t c) {  // latin_word_char
  return c < 0x80 ? ascii_class::in(c, ascii_class::latin_word) : is_latin_word_char_beyond_ascii(c);
}
inline bool is_letter(char32_t c) {  // letter_char
  return c < 0x80 ? ascii_class::in(c, ascii_class::letter) : is_letter_beyond_ascii(c);
}
inline bool is_word_char(char32_t c) {  // word_char
  return c < 0x80 ? ascii_class::in(c, ascii_class::word) : is_word_char_beyond_ascii(c);
}
inline bool is_word_or_colon_char(char32_t c) {
  return c < 0x80 ? ascii_class::in(c, ascii_class::word_or_colon) : is_word_or_colon_char_beyond_ascii(c);
}
bool is_han_char(char32_t c);  // no ASCII character is one
inline bool is_meaningful_char(char32_t c) {  // meaningful_char: a letter, number or symbol
  return c < 0x80 ? ascii_class::in(c, ascii_class::meaningful) : is_meaningful_char_beyond_ascii(c);
}

// Unicode White_Space, the separator of words.
bool is_non_ascii_white_space(char32_t c);
inline bool is_white_space(char32_t c) {
  return c < 0x80 ? c == ' ' || (c >= '\t' && c <= '\r') : is_non_ascii_white_space(c);
}
// An ASCII digit or another character of the Unicode number categories.
bool is_numeric(char32_t c);
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace bx::quick
