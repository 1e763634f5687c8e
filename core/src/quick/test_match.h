// Shared by the tests that hold a search written partly by hand to the
// pattern it stands for: both must give the same match, group by group.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "quick/text/pattern.h"

namespace bx::quick::test {

inline void expect_same_match(const Match& a, const Match& b, std::string_view text, size_t from) {
  for (size_t g = 0; g < Match::kGroups; ++g) {
    EXPECT_EQ(a[g].start, b[g].start) << text << " @" << from << " group " << g;
    EXPECT_EQ(a[g].end, b[g].end) << text << " @" << from << " group " << g;
  }
}

inline void expect_same_match(const std::optional<Match>& a, const std::optional<Match>& b, std::string_view text,
                              size_t from) {
  ASSERT_EQ(a.has_value(), b.has_value()) << text << " @" << from;
  if (a) expect_same_match(*a, *b, text, from);
}

// Whether `at` begins a character of `text` (or is its end).
inline bool starts_char(std::string_view text, size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace bx::quick::test
