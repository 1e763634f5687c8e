/*
 * Splits text into words, rebuilds phrases from their lower-cased words, and folds full-width
 * digits in one pass that records where each output byte came from.
 */
#include "quick/text/words.h"

#include <cstdint>


#include "quick/text/chars.h"
#include "quick/text/utf8.h"

namespace bx::quick {

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  for_each_word(text, [&](std::string_view w) { words.push_back(w); });
  return words;
}

std::string normalize_phrase(std::string_view text) {
  const std::string lower = lower_case(text);
  std::string out;
  out.reserve(lower.size());
  // The words are slices of `lower`, so it has to outlive this loop.
  for (std::string_view w : split_words(lower)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

Folded fold_fullwidth_digits(std::string_view text) {
  Folded f;
  f.source = text;
  // U+FF10..U+FF1A are EF BC 90..9A.
  auto fullwidth_at = [&](size_t i) {
    return i + 2 < text.size() && text[i] == '\xEF' && text[i + 1] == '\xBC' &&
           static_cast<unsigned char>(text[i + 2]) >= 0x90 && static_cast<unsigned char>(text[i + 2]) <= 0x9A;
  };
  // EF also leads other characters, so a hit counts only once the next two bytes fit; without one,
  // nothing is allocated.
  size_t first = text.find('\xEF');
  while (first != std::string_view::npos && !fullwidth_at(first)) first = text.find('\xEF', first + 1);
  if (first == std::string_view::npos) return f;
  std::string& out = f.folded;
  out.reserve(text.size());
  f.map.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    if (fullwidth_at(i)) {
      // The colon needs no case of its own: 9A - 90 is 10, and '0' + 10 is ':' in ASCII.
      out += char('0' + (static_cast<unsigned char>(text[i + 2]) - 0x90));
      f.map.push_back(i);
      i += 3;
    } else {
      const size_t n = utf8_length(static_cast<unsigned char>(text[i]));
      for (size_t k = 0; k < n; ++k) {
        out += text[i + k];
        f.map.push_back(i);
      }
      i += n;
    }
  }
  // Lets an end offset equal to the folded length map back too.
  f.map.push_back(text.size());
  return f;
}

}  // namespace bx::quick
