// Label tags and the title: words that begin with '#' become labels ("pay
// rent #home" gives the label "home"), and the recognised date phrase may
// leave the title. Titles come out normalised: words joined by single spaces.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/quick/quick_parse.h"
#include "quick/text/pattern.h"

namespace bx::quick {

// A tag word: at least two characters, the first '#'; its tag is the rest,
// punctuation included ("#home," has the tag "home,"). Tags compare byte for
// byte, so "#Home" and "#home" are two labels.
struct LabelTag {
  size_t offset;        // of the '#'
  std::string_view tag;
};

// Each tag once, at its first occurrence, except the kept ones.
std::vector<LabelTag> collect_label_tags(std::string_view text, const std::vector<std::string>& kept_labels);

struct TitleAndLabels {
  std::string title;
  std::vector<std::string> labels;
};

// Drops every occurrence of a collected tag from the words; a text of tags
// alone keeps them all as its title and gives no labels.
TitleAndLabels strip_label_tags(std::string_view text, const std::vector<std::string>& kept_labels);

// With strip_dates and a span, the title is the text without the span, unless
// that would leave nothing but tags and punctuation.
TitleAndLabels title_and_labels(std::string_view text, const std::vector<std::string>& kept_labels,
                                std::optional<Span> span, bool strip_dates);
// The same, with the text already split around the span.
TitleAndLabels title_and_labels(std::string_view text, const std::vector<std::string>& kept_labels,
                                const DateSplit& split, bool strip_dates);

DateSplit split_around_span(std::string_view text, size_t start, size_t end);
// The rest of split_around_span, split into words and joined with single spaces.
std::string text_without_span(std::string_view text, size_t start, size_t end);

}  // namespace bx::quick
