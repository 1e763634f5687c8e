#include "quick/text/spans.h"

#include <algorithm>

#include "quick/text/builtin.h"
#include "quick/text/utf8.h"
#include "quick/text/words.h"

namespace bx::quick {

namespace {

// Where a domain-like prefix may end: before one of : / ? # ) ] , . ; !
bool ends_prefix(char c) {
  switch (c) {
    case ':': case '/': case '?': case '#': case ')': case ']': case ',': case '.': case ';': case '!':
      return true;
    default:
      return false;
  }
}

// Whether domain_end matches (somewhere, up to the end of) `text`. A match
// ends in "www." or in a label, a dot and a last label without dots; so if
// there is one, there is one that starts three characters before the last dot
// or one character before it, and only those two starts are searched. That
// keeps a long word of many dots linear where a search from every position
// would not be.
bool ends_like_domain(std::string_view text) {
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const Pattern& domain = builtin(Builtin::domain_end);
  size_t at = prev_char_start(text, dot);
  if (domain.found_at(text, at)) return true;
  for (int k = 0; k < 2 && at > 0; ++k) at = prev_char_start(text, at);
  return at + 3 <= dot && domain.found_at(text, at);
}

}  // namespace

bool ProtectedSpans::overlaps(size_t start, size_t end) const {
  // In text order and apart, so the first span that ends after `start` is
  // the only one that can overlap.
  const auto it = std::upper_bound(spans.begin(), spans.end(), start,
                                   [](size_t x, const Span& s) { return x < s.end; });
  return it != spans.end() && it->start < end;
}

bool is_protected_word(std::string_view word) {
  // The literal checks skip searches that could not match: every tag has a
  // '#', every scheme "://", every e-mail address '@' and every domain '.'.
  bool hash = false, colon = false, at = false, dot = false;
  for (char c : word) {
    hash |= c == '#';
    colon |= c == ':';
    at |= c == '@';
    dot |= c == '.';
  }
  if (hash && builtin(Builtin::tag_start).found_in(word)) return true;
  if (colon && word.find("://") != std::string_view::npos && builtin(Builtin::url_scheme).found_in(word)) return true;
  if (at && builtin(Builtin::email_like).found_in(word)) return true;
  if (!dot) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (ends_prefix(word[i]) && ends_like_domain(word.substr(0, i))) return true;
  return ends_like_domain(word);
}

ProtectedSpans protected_spans(std::string_view text) {
  ProtectedSpans p{text, {}};
  // Every protected word has '#', '@', '.' or (in a scheme's "://") ':'.
  if (std::none_of(text.begin(), text.end(), [](char c) { return c == '#' || c == '@' || c == '.' || c == ':'; }))
    return p;
  for_each_word(text, [&](std::string_view word) {
    if (is_protected_word(word)) {
      const size_t start = size_t(word.data() - text.data());
      p.spans.push_back({start, start + word.size()});
    }
  });
  return p;
}

}  // namespace bx::quick
