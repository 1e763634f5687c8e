// Small counts as quick-add phrases write them: ASCII digits ("in 3 days"),
// English number words ("in two weeks", "in an hour") and Chinese numerals
// of at most two places (三天以后, 十五分钟后).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bx::quick {

// Digits (leading zeros allowed, none when the value does not fit int64), a
// number word in any case, or a Chinese numeral 0..99; none for anything
// else, spaces included.
std::optional<int64_t> cjk_number_value(std::string_view text);

// As cjk_number_value, but a leading 〇 or 零 before more characters is
// dropped first, so 〇五 reads as 5.
std::optional<int64_t> cjk_number_value_after_zero(std::string_view text);

// The value of one Chinese digit (零 〇 0, 一 1, 二 两 兩 2, .. 九 9); any
// other text counts as 9.
int64_t cjk_digit_value(std::string_view digit);

// The value of an English number word ("a", "an", "one" .. "ten") after
// lower-casing; none for any other word.
std::optional<int64_t> number_word_value(std::string_view word);

}  // namespace bx::quick
