/*
 * Runs the sign-in checks over tables of inputs and expected results, with most rows at the edge
 * of a rule. The checks hold no state, so rows do not affect each other, and the input is printed
 * when a row fails.
 */
#include "account/checks.h"

#include <gtest/gtest.h>

namespace bx::account {
namespace {

// The dot must lie strictly inside the domain: ".b.c" passes through its second dot, while
// ".example" and "example." have one only at an end.
TEST(Checks, EmailAddresses) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"  a@example.test \t", true},
      {"a@b.c", true},
      {"a@.b.c", true},  // a dot in the middle counts
      {"a@.example", false},
      {"a@example.", false},
      {"@example.test", false},
      {"a b@example.test", false},
      {"a\xc2\xa0" "b@example.test", false},  // U+00A0 is white space too
      {"a@exa@mple.test", false},
      {"a@example", false},
      {"a@ex ample.test", false},
      {"example.test", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_email(c.text), c.valid) << c.text;
}

// The 40 letters of the last row are cut to 32, three runs of ten and "ab". The space in "MacOS
// 14" vanishes instead of becoming a separator.
TEST(Checks, PlatformNames) {
  struct Case {
    const char* text;
    const char* platform;
  } cases[] = {
      {"MacOS 14", "macos14"},
      {"Linux_x86-64", "linux_x86-64"},
      {"   ", "unknown"},
      {"", "unknown"},
      {"9lives", "unknown"},
      {"-ios", "unknown"},
      {"ÄÖ", "unknown"},  // lower-cased but not kept
      {"abcdefghijABCDEFGHIJabcdefghijABCDEFGHIJ", "abcdefghijabcdefghijabcdefghijab"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_platform(c.text), c.platform) << c.text;
}

// Covers both ends of the port range and the values just outside it. The other refusals differ
// from an allowed address in a small detail, such as a trailing slash, a query or the scheme.
TEST(Checks, RedirectAddresses) {
  const WebCallbacks web = default_web_callbacks();
  struct Case {
    std::string uri;
    bool allowed;
  } cases[] = {
      {"brenvox://auth/callback", true},
      {web[0], true},
      {web[3], true},
      {web[0] + "/", false},
      {"http://127.0.0.1:1024/auth/callback", true},
      {"http://127.0.0.1:65535/auth/callback", true},
      {"http://127.0.0.1:1023/auth/callback", false},
      {"http://127.0.0.1:65536/auth/callback", false},
      {"http://127.0.0.1:08080/auth/callback", false},
      {"http://127.0.0.1:/auth/callback", false},
      {"http://127.0.0.1:+8080/auth/callback", false},
      {"http://localhost:8080/auth/callback", false},
      {"http://127.0.0.1:8080/auth/callback/", false},
      {"http://127.0.0.1:8080/auth/callback?x=1", false},
      {"https://127.0.0.1:8080/auth/callback", false},
      {"brenvox://auth/callback?", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_redirect_uri(c.uri, web), c.allowed) << c.uri;
}

TEST(Checks, CallbackQueryValues) {
  // The fragment repeats "state"; if it were not cut off first, the key would count as given twice
  // and yield nothing.
  const char* url = "brenvox://auth/callback?state=a%2Bb+c&code=x%zz%41&dup=1&dup=2&flag&e=%C3%28#state=no";
  EXPECT_EQ(callback_query_value(url, "state"), "a+b c");
  // "%zz" is no hex pair and stays as it is, while "%41" becomes "A".
  EXPECT_EQ(callback_query_value(url, "code"), "x%zzA");
  EXPECT_EQ(callback_query_value(url, "dup"), std::nullopt);
  EXPECT_EQ(callback_query_value(url, "flag"), "");
  // The byte C3 opens a two-byte sequence that "(" cannot continue, so it turns into U+FFFD and
  // the "(" survives.
  EXPECT_EQ(callback_query_value(url, "e"), "\xef\xbf\xbd(");
  EXPECT_EQ(callback_query_value(url, "missing"), std::nullopt);
  EXPECT_EQ(callback_query_value("state=s", "state"), "s");  // no "?": the whole text is the query
}

TEST(Checks, OAuthCallbacks) {
  const WebCallbacks web = default_web_callbacks();
  // The address itself is allowed, so rows built on it are decided by their query.
  const std::string base = "http://127.0.0.1:5000/auth/callback?";
  struct Case {
    std::string url;
    std::string expected;  // the code, or "!" and the error code
  } cases[] = {
      {base + "code=c1&state=S+1", "c1"},
      {base + "code=c1&state=S%2B1", "!state_mismatch"},  // an encoded "+" is a plus, not the space
      {base + "code=c1&state=S 2", "!state_mismatch"},
      {base + "code=c1", "!state_mismatch"},
      {base + "code=c1&state=S+1&state=S+1", "!state_mismatch"},
      {"http://evil.test/auth/callback?code=c1&state=S+1", "!state_mismatch"},
      {"code=c1&state=S+1", "!state_mismatch"},
      {base + "error=access_denied&state=S+1", "!cancelled"},
      {base + "error=rate_limited&state=S+1&code=c1", "!rate_limited"},
      {base + "error=server_error&state=S+1", "!unavailable"},
      {base + "code=&state=S+1", "!unavailable"},
  };
  for (const Case& c : cases) {
    // The expected state holds a space, which the accepted rows write as "+".
    auto r = parse_oauth_callback(c.url, "S 1", web);
    // Joins both outcomes into one text, so a single column can hold a code or an error.
    EXPECT_EQ(r ? *r : "!" + r.error(), c.expected) << c.url;
  }
}

}  // namespace
}  // namespace bx::account
