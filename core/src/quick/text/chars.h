// Single-character classes. The pattern-defined ones answer exactly what
// their one-character pattern answers (ASCII from a table filled by the
// patterns themselves, everything else by a search of the one character).
#pragma once

namespace bx::quick {

bool is_latin_word_char(char32_t c);  // latin_word_char
bool is_letter(char32_t c);           // letter_char
bool is_word_char(char32_t c);        // word_char
bool is_word_or_colon_char(char32_t c);
bool is_han_char(char32_t c);
bool is_meaningful_char(char32_t c);  // meaningful_char: a letter, number or symbol

// Unicode White_Space, the separator of words.
bool is_non_ascii_white_space(char32_t c);
inline bool is_white_space(char32_t c) {
  return c < 0x80 ? c == ' ' || (c >= '\t' && c <= '\r') : is_non_ascii_white_space(c);
}
// An ASCII digit or another character of the Unicode number categories.
bool is_numeric(char32_t c);
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace bx::quick
