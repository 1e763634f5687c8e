/*
 * Decides whether a span of text can stand alone as a phrase, from at most two characters on each
 * side of it and then from the words it touches. phrase_boundary_ok tests the sides first and
 * looks for protected words last, so a refused side saves the scan. A lenient date that abuts a
 * clock gets a second chance with that side left untested. Offsets are UTF-8 byte positions and
 * must fall on character starts, since neighbours are decoded from there.
 */
#include "quick/text/boundary.h"

#include <algorithm>

#include "quick/text/chars.h"
#include "quick/text/utf8.h"
#include "quick/text/words.h"

namespace bx::quick {

namespace {

constexpr char32_t kNone = char32_t(-1);

// c is the character just outside the phrase, b the one beyond it.
bool boundary_char_ok(char32_t c, char32_t b, bool strict) {
  if (c == kNone) return true;
  // A lenient phrase may touch Han, as 明天 does in 明天开会, but any other word character refuses both
  // kinds.
  if (is_word_char(c)) return !strict && is_han_char(c);
  if (c >= 0x80) return true;
  switch (c) {
    case '#': case '+': case '-': case '/': case '@': case '\\': case '_':
      return false;
    case '.': case ':':
      // For "5" in "3.5", c is '.' and b is '3', so the phrase is refused; in "5." nothing follows
      // the dot and it passes.
      return b == kNone || !is_word_or_colon_char(b);
    case ',':
      return b == kNone || !is_numeric(b);
    default:
      return true;
  }
}

bool start_side_ok(std::string_view t, size_t start, bool strict) {
  if (start == 0) return true;
  const size_t c_at = prev_char_start(t, start);
  const char32_t b = c_at == 0 ? kNone : decode_at(t, prev_char_start(t, c_at));
  return boundary_char_ok(decode_at(t, c_at), b, strict);
}

bool end_side_ok(std::string_view t, size_t end, bool strict) {
  if (end >= t.size()) return true;
  const size_t b_at = end + utf8_length(static_cast<unsigned char>(t[end]));
  return boundary_char_ok(decode_at(t, end), b_at < t.size() ? decode_at(t, b_at) : kNone, strict);
}

bool starts_at(const std::vector<Span>& spans, size_t x) {
  return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return s.start == x; });
}

bool ends_at(const std::vector<Span>& spans, size_t x) {
  return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return s.end == x; });
}

}  // namespace

BoundaryContext boundary_context(std::string_view text) {
  return {text, std::any_of(text.begin(), text.end(), [](char c) { return c == '#' || c == '@' || c == '.' || c == ':'; })};
}

bool BoundaryContext::overlaps_protected(size_t start, size_t end) const {
  if (!may_protect) return false;
  // From the start of the word around `start` to the end of the word around `end`.
  size_t from = start;
  while (from > 0) {
    const size_t p = prev_char_start(text, from);
    if (is_white_space(decode_at(text, p))) break;
    from = p;
  }
  size_t to = end;
  while (to < text.size() && !is_white_space(decode_at(text, to))) to += utf8_length(static_cast<unsigned char>(text[to]));
  return any_word(text.substr(from, to - from), [&](std::string_view word) {
    // The words are views into text, so pointer subtraction gives their offsets. The comparison
    // drops a word that merely ends at start or begins at end.
    const size_t s = size_t(word.data() - text.data()), e = s + word.size();
    return s < end && start < e && is_protected_word(word);
  });
}

bool phrase_boundary_ok(const BoundaryContext& ctx, size_t start, size_t end, bool strict, Sides sides) {
  if (sides != Sides::end && !start_side_ok(ctx.text, start, strict)) return false;
  if (sides != Sides::start && !end_side_ok(ctx.text, end, strict)) return false;
  return !ctx.overlaps_protected(start, end);
}

bool date_boundary_near_clock(const BoundaryContext& ctx, const ClockEdges& clocks, size_t start, size_t end,
                              bool strict) {
  if (boundary_ok(ctx, start, end, strict)) return true;
  if (strict) return false;
  // In "明天3pm" the date ends at byte 6, where the clock starts, so the '3' that failed the end
  // side is ignored. Protected words still refuse it. This test comes first, so a date between two
  // clocks must still pass its start side.
  if (starts_at(clocks.clocks, end)) return phrase_boundary_ok(ctx, start, end, strict, Sides::start);
  if (ends_at(clocks.clocks, start)) return phrase_boundary_ok(ctx, start, end, strict, Sides::end);
  return false;
}

}  // namespace bx::quick
