#include "quick/text/numbers.h"

#include <charconv>

#include "quick/text/builtin.h"
#include "quick/text/words.h"

namespace bx::quick {

namespace {

struct Valued {
  std::string_view text;
  int64_t value;
};

constexpr Valued kNumberWords[] = {
    {"a", 1},   {"an", 1},  {"one", 1},   {"two", 2},   {"three", 3}, {"four", 4},
    {"five", 5}, {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9},  {"ten", 10},
};

constexpr Valued kChineseDigits[] = {
    {"零", 0}, {"〇", 0}, {"一", 1}, {"二", 2}, {"两", 2}, {"兩", 2}, {"三", 3},
    {"四", 4}, {"五", 5}, {"六", 6}, {"七", 7}, {"八", 8}, {"九", 9},
};

}  // namespace

std::optional<int64_t> number_word_value(std::string_view word) {
  // Lower-casing gives the words' ASCII letters only from ASCII letters (the
  // Kelvin sign's k is in none of them), so the word is compared byte by
  // byte with A-Z folded, without a lower-cased copy.
  const auto same = [&](std::string_view w) {
    if (w.size() != word.size()) return false;
    for (size_t i = 0; i < w.size(); ++i) {
      const char c = word[i];
      if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != w[i]) return false;
    }
    return true;
  };
  for (const Valued& w : kNumberWords)
    if (same(w.text)) return w.value;
  return std::nullopt;
}

int64_t cjk_digit_value(std::string_view digit) {
  for (const Valued& d : kChineseDigits)
    if (d.text == digit) return d.value;
  return 9;
}

std::optional<int64_t> cjk_number_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool digits = true;
  for (char c : text) digits &= c >= '0' && c <= '9';
  if (digits) {
    // Lower-casing leaves ASCII digits alone, so the text itself is read.
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
  }
  if (auto w = number_word_value(text)) return w;
  const auto m = builtin(Builtin::cjk_numeral).search(text);
  if (!m) return std::nullopt;
  const std::string_view tens = m->text(text, 1), units = m->text(text, 3);
  if ((*m)[2].found()) return ((*m)[1].found() ? cjk_digit_value(tens) : 1) * 10 + ((*m)[3].found() ? cjk_digit_value(units) : 0);
  if ((*m)[3].found() || !(*m)[1].found()) return std::nullopt;
  return cjk_digit_value(tens);
}

std::optional<int64_t> cjk_number_value_after_zero(std::string_view text) {
  for (std::string_view zero : {std::string_view("〇"), std::string_view("零")})
    if (text.size() > zero.size() && text.substr(0, zero.size()) == zero)
      return cjk_number_value(text.substr(zero.size()));
  return cjk_number_value(text);
}

}  // namespace bx::quick
