// Phrase boundaries: whether a recognised phrase stands on its own in the
// text. An English phrase needs word boundaries; a Chinese one may touch Han
// characters; no phrase may cut "3.5", "10:30", "a.m" or "1,000", or overlap
// a protected span.
#pragma once

#include <string_view>
#include <vector>

#include "quick/text/pattern.h"
#include "quick/text/spans.h"

namespace bx::quick {

// The text whose phrases are judged. Protected words are found where a
// phrase touches them: a phrase overlaps a protected span exactly when one of
// the words it touches is protected, so the words elsewhere need no look.
struct BoundaryContext {
  std::string_view text;
  bool may_protect = true;  // false when the text has none of # @ . : (so no protected word)
  bool overlaps_protected(size_t start, size_t end) const;
};
BoundaryContext boundary_context(std::string_view text);

enum class Sides { start, end, both };

bool phrase_boundary_ok(const BoundaryContext& ctx, size_t start, size_t end, bool strict, Sides sides);

inline bool boundary_ok(const BoundaryContext& ctx, size_t start, size_t end, bool strict) {
  return phrase_boundary_ok(ctx, start, end, strict, Sides::both);
}

struct ClockEdges;

// Accepts or refuses a candidate span [start, end); `strict` asks for English
// word boundaries. Without clocks it asks boundary_ok, with them
// date_boundary_near_clock. A plain value: the contexts must outlive it.
struct SpanFilter {
  const BoundaryContext* ctx;
  const ClockEdges* clocks = nullptr;
  bool operator()(size_t start, size_t end, bool strict) const;
};

// The filter that asks boundary_ok.
inline SpanFilter boundary_filter(const BoundaryContext& ctx) { return {&ctx}; }

// The date finder's filter next to clock phrases: a lenient date may touch a
// recognised clock directly (明天下午3点): when its end is a clock's start
// only its start side is tested, when its start is a clock's end only its end
// side.
struct ClockEdges {
  std::vector<Span> clocks;  // the clocks' spans
};
bool date_boundary_near_clock(const BoundaryContext& ctx, const ClockEdges& clocks, size_t start, size_t end,
                              bool strict);
inline SpanFilter date_filter_near_clock(const BoundaryContext& ctx, const ClockEdges& clocks) {
  return {&ctx, &clocks};
}

inline bool SpanFilter::operator()(size_t start, size_t end, bool strict) const {
  return clocks ? date_boundary_near_clock(*ctx, *clocks, start, end, strict) : boundary_ok(*ctx, start, end, strict);
}

}  // namespace bx::quick
