/*
 * Runs a table of addresses through is_link_url and normalize_link_url, which must agree on each
 * one.
 */
#include "store/link_url.h"

#include <gtest/gtest.h>

namespace bx::store {
namespace {

TEST(LinkUrl, HttpOrHttpsWithSomethingAfterNoSpaceAndAtMost2000Utf16Units) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units, four bytes
  const std::string cjk = "\xE6\x97\xA5";        // one unit, three bytes
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The length cases sit on the limit: 8 + 1992 = 2000 units pass and 2001 fail. An emoji counts
  // two units, so 996 of them also reach 2000, and one more letter is too much. The ideographic
  // space literal is split before the b, which would otherwise be read as part of the hex escape.
  const std::pair<std::string, bool> cases[] = {
      {"HTTPS://Example.com/a/b", true},
      {"http://x", true},
      {"HtTp://x", true},
      {"https://", false},
      {"http://", false},
      {"http:/x", false},
      {"ftp://example.com", false},
      {"example.com", false},
      {"https://example.com/a b", false},
      {"https://example.com/a\xE3\x80\x80" "b", false},  // ideographic space
      {"https://a\u00a0b", false},
      {" https://example.com", false},
      {"https://example.com/\x01", true},  // not white space
      {"https://" + std::string(1992, 'a'), true},
      {"https://" + std::string(1993, 'a'), false},
      {"https://" + repeat(cjk, 1992), true},  // 5984 bytes
      {"https://" + repeat(emoji, 996), true},
      {"https://" + repeat(emoji, 996) + "a", false},
  };
  for (const auto& [in, taken] : cases) {
    EXPECT_EQ(is_link_url(in), taken) << in.substr(0, 40);
    const json::Value v(in);
    EXPECT_EQ(normalize_link_url(&v), taken ? in : "") << in.substr(0, 40);
  }
  const json::Value number(5);
  EXPECT_EQ(normalize_link_url(&number), "");
  EXPECT_EQ(normalize_link_url(nullptr), "");
}

}  // namespace
}  // namespace bx::store
