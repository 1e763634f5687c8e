// Protected spans: the words of a text that look like a label tag, a web
// address, an e-mail address or a domain name. Nothing is recognised inside
// them, so "#tomorrow", "me@may5.com" and "fri.day/x" stay plain text.
#pragma once

#include <string_view>
#include <vector>

#include "quick/text/pattern.h"

namespace bx::quick {

struct ProtectedSpans {
  std::string_view text;
  std::vector<Span> spans;  // whole words, in text order, not overlapping

  // Whether [start, end) overlaps a protected span.
  bool overlaps(size_t start, size_t end) const;
};

ProtectedSpans protected_spans(std::string_view text);

// Whether one word (a run without white space) is protected.
bool is_protected_word(std::string_view word);

}  // namespace bx::quick
