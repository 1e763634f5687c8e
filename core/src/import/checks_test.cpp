/*
 * Checks the address rules and the query decoding against tables of literal URLs and single
 * components. The callback table goes through check_import_callback_url, so one row covers both
 * the acceptance of the address and the pairs read from it, with words joining the pairs into one
 * comparable line. The remaining tests call the decoder and the lookup directly.
 */
#include "import/checks.h"

#include <gtest/gtest.h>

namespace bx::import {
namespace {

// Brackets mark where a value ends, so an empty value ("b=[]") and a space inside one stay
// visible; no pairs give "".
std::string words(const std::vector<QueryPair>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) out += (out.empty() ? "" : " ") + name + "=[" + value + "]";
  return out;
}

TEST(ImportChecks, ConsentPagesAreSecureOrOnThisMachine) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://", false},
      {"https://x", true},
      {"HTTPS://x", false},
      {"https://consent.example/authorize?state=s", true},
      {"http://localhost:8080/authorize", true},
      {"http://127.0.0.1/authorize", true},
      {"http://[::1]:9000", true},
      {"http://localhost", true},
      {"http://user@localhost/authorize", false},
      {"http://localhost.example/authorize", false},
      {"http://10.0.0.1/authorize", false},
      {"http://consent.example/authorize", false},
      {"http://[::1/authorize", false},
      {"ftp://localhost/", false},
      {"", false},
  };
  // The URL goes into the failure message because EXPECT_EQ carries on with the next row, and the
  // rows share one assertion.
  for (const auto& c : cases) EXPECT_EQ(is_https_or_loopback_url(c.url), c.ok) << c.url;
}

// Which callbacks are accepted, and the pairs read from them.
TEST(ImportChecks, CallbacksComeBackToTheApplicationOrAServicePage) {
  const struct {
    const char* url;
    const char* pairs;  // "" when refused
  } cases[] = {
      {"brenvox://import/callback?state=a%20b&code=x+y", "state=[a b] code=[x y]"},
      {"/import/callback?state=s&code=c", "state=[s] code=[c]"},
      {"/import/callbackx?state=s", ""},
      {"https://any.example/import/callback?state=s", "state=[s]"},
      {"https://any.example/deeper/import/callback?state=s", ""},
      {"https:///import/callback?state=s", ""},
      {"https://a?b/import/callback?state=s", ""},
      // plain http only where nothing leaves the machine
      {"http://127.0.0.1:4000/import/callback?state=s", "state=[s]"},
      {"http://evil.example/import/callback?state=s", ""},
      {"http://user@localhost/import/callback?state=s", ""},
      {"brenvox://other/callback?state=s", ""},
      // the query: empty pieces, bare names, bad escapes, broken UTF-8, the fragment
      {"/import/callback?a=1&&b&c=%zz&d=%C3&e=%C3%A9#f=2", "a=[1] b=[] e=[\xC3\xA9]"},
      {"/import/callback?state=1&state=2", "state=[1] state=[2]"},
  };
  // In the row with the fragment, the empty piece, "c=%zz" and "d=%C3" are dropped and "f=2" lies
  // beyond the "#", which leaves a, b and e.
  for (const auto& c : cases) EXPECT_EQ(words(check_import_callback_url(c.url)), c.pairs) << c.url;
}

TEST(ImportChecks, DecodingIsStrict) {
  EXPECT_EQ(percent_decode(""), "");
  EXPECT_EQ(percent_decode("a%2Fb%2fc+d"), "a/b/c d");
  EXPECT_EQ(percent_decode("%"), std::nullopt);
  EXPECT_EQ(percent_decode("%4"), std::nullopt);
  EXPECT_EQ(percent_decode("%G0"), std::nullopt);
  // Both digits are good here; it is the decoded byte that is not valid UTF-8.
  EXPECT_EQ(percent_decode("%FF"), std::nullopt);
}

TEST(ImportChecks, AQueryValueIsTheFirstOfItsNameWhenNotEmpty) {
  // The second "code" has text, yet the empty first one must decide.
  const std::vector<QueryPair> pairs{{"code", ""}, {"code", "c2"}, {"error", "denied"}};
  EXPECT_EQ(import_query_value(pairs, "code"), std::nullopt);
  EXPECT_EQ(import_query_value(pairs, "error"), "denied");
  EXPECT_EQ(import_query_value(pairs, "state"), std::nullopt);
}

}  // namespace
}  // namespace bx::import
