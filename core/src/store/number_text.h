// Number and text conversions of stored values, shared by the row codec and
// the lenient readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx::store {

// A decimal float: optional sign, digits with an optional point and
// exponent, or the words inf, infinity and nan in any case. Nothing else may
// surround it. Too large gives an infinity, too small a zero.
std::optional<double> read_decimal_float(std::string_view s);

// Truncated toward zero, saturating at the ends of int64; NaN gives 0.
int64_t saturating_trunc(double d);

// The shortest decimal text that reads back as d, in plain notation (no
// exponent): 3.0 gives "3", 1e21 a 1 and 21 zeros, 1e-7 "0.0000001".
void append_plain_float(std::string& out, double d);

// Strips Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);
// Whether the text holds a character with the Unicode White_Space property.
bool has_unicode_space(std::string_view s);

// The length of the UTF-8 sequence that the byte leads (1 for a stray byte).
size_t utf8_sequence_length(unsigned char lead);

// UTF-16 code units of UTF-8 text (four-byte sequences count two), the unit
// in which the JavaScript side measures texts.
size_t utf16_length(std::string_view text);

}  // namespace bx::store
