// Words and phrases: splitting on Unicode white space, lower-casing, the
// normal form in which phrases are compared, and the folding of full-width
// digits that lets clock patterns read "１７：３０".
#pragma once

#include "json/text.h"

#include <string>
#include <string_view>
#include <vector>

#include "quick/text/chars.h"
#include "quick/text/utf8.h"

namespace bx::quick {

// Whether pred(word) holds for some maximal run of characters other than
// Unicode White_Space, asking in order and stopping at the first that does;
// the slices point into `text`.
template <class P>
bool any_word(std::string_view text, P&& pred) {
  size_t start = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n = 1;
    bool space;
    if (b < 0x80) {
      space = b == ' ' || (b >= '\t' && b <= '\r');
    } else {
      n = utf8_length(b);
      space = is_non_ascii_white_space(decode_at(text, i));
    }
    if (space == in_word) {
      if (in_word && pred(text.substr(start, i - start))) return true;
      start = i;
      in_word = !space;
    }
    i += n;
  }
  return in_word && pred(text.substr(start));
}

// Calls fn(word) for each such run, in order.
template <class F>
void for_each_word(std::string_view text, F&& fn) {
  any_word(text, [&](std::string_view w) {
    fn(w);
    return false;
  });
}

// The start of the run of white space that ends at `end`, not before `from`.
inline size_t white_space_before(std::string_view text, size_t end, size_t from = 0) {
  while (end > from) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {  // ASCII, the common case, read without decoding
      if (!is_white_space(last)) break;
      --end;
      continue;
    }
    const size_t p = prev_char_start(text, end);
    if (!is_white_space(decode_at(text, p))) break;
    end = p;
  }
  return end;
}

// The end of the run of white space that starts at `start`.
inline size_t white_space_after(std::string_view text, size_t start) {
  while (start < text.size()) {
    const auto first = static_cast<unsigned char>(text[start]);
    if (first < 0x80) {  // ASCII, the common case, read without decoding
      if (!is_white_space(first)) break;
      ++start;
      continue;
    }
    if (!is_white_space(decode_at(text, start))) break;
    start += utf8_length(first);
  }
  return start;
}

// Whether text[at..] spells `word` in either case; `word` is lower-case ASCII
// letters none of which has a case variant beyond ASCII (not k or s), and
// the text holds its length from `at`.
inline bool spells(std::string_view text, size_t at, std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i)
    if ((text[at + i] | 0x20) != word[i]) return false;
  return true;
}

// The words of for_each_word, in a list.
std::vector<std::string_view> split_words(std::string_view text);

// Full Unicode lower-case mapping (root locale).

using json::lower_case;

// A word lower-cased as lower_case does, kept on the stack when it is short
// ASCII (the words of date and clock phrases).
class Lowered {
 public:
  explicit Lowered(std::string_view word) {
    bool ascii = word.size() <= sizeof buf_;
    for (size_t i = 0; ascii && i < word.size(); ++i) {
      const char c = word[i];
      ascii = static_cast<unsigned char>(c) < 0x80;
      buf_[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    if (ascii) {
      view_ = std::string_view(buf_, word.size());
    } else {
      long_ = lower_case(word);
      view_ = long_;
    }
  }
  Lowered(const Lowered&) = delete;
  Lowered& operator=(const Lowered&) = delete;
  std::string_view view() const { return view_; }

 private:
  char buf_[24];
  std::string long_;
  std::string_view view_;
};

// Lower-cased, split into words and joined with single spaces:
// "  Next   FRIDAY " is "next friday".
std::string normalize_phrase(std::string_view text);

// Text with the full-width digits and colon (U+FF10..U+FF1A) replaced by
// ASCII, and the way back: `map` has one entry per byte of the folded text
// plus a final one, each the offset in the original text of the character
// that produced the byte. When nothing was folded the map is left empty and
// offsets are the same in both.
struct Folded {
  std::string_view source;  // the text that was folded
  std::string folded;       // the folded text, when something was folded
  std::vector<size_t> map;

  std::string_view text() const { return map.empty() ? source : std::string_view(folded); }
  size_t original(size_t folded_offset) const { return map.empty() ? folded_offset : map[folded_offset]; }
};
// The result refers to `text`, which must outlive it.
Folded fold_fullwidth_digits(std::string_view text);

}  // namespace bx::quick
