/*
 * Checks the sign-in flow from callback description to result text, with a scripted sheet in place
 * of a real browser. The pure readers are called directly, while the flow tests set a script and
 * then go through web_auth_wait, so queue, slot and ticket take part. The script is shared by the
 * whole process and must be set before the sheet it is meant for starts.
 */
#include "services/web_auth.h"

#include <gtest/gtest.h>

#include <future>

namespace bx::napi {
namespace {

using Kind = WebAuthResult::Kind;
using std::chrono::milliseconds;

const WebAuthCallback kScheme{"bxapp", {}, {}};
// No scheme is set here, which is what marks an https callback; host and path are then what
// counts.
const WebAuthCallback kHttps{std::nullopt, "login.example.com", "/done"};

TEST(WebAuth, CallbackDescriptions) {
  struct Case {
    const char* text;
    std::optional<std::string> scheme;  // set for a scheme callback
    std::string error;                  // empty for success
  };
  // The first row has both forms and expects the scheme, so it fixes the precedence; the second
  // also shows that blanks around the JSON are accepted.
  const Case cases[] = {
      {R"({"scheme":"bxapp","https":{"host":"h","path":"/p"}})", "bxapp", ""},
      {R"( {"https":{"host":"h","path":"/p"}} )", std::nullopt, ""},
      {R"({"https":{"host":"h"}})", std::nullopt, "callback: https.path"},
      {R"({"https":5})", std::nullopt, "callback: https.host"},
      {R"({"scheme":5})", std::nullopt, "callback: https or scheme"},
      {"{}", std::nullopt, "callback: https or scheme"},
      {"[]", std::nullopt, "callback: https or scheme"},
  };
  for (const Case& c : cases) {
    auto r = web_auth_request(c.text);
    if (!c.error.empty()) {
      // An unexpected success reads as "" here, which differs from the expected error and so fails
      // the row.
      EXPECT_EQ(r ? "" : r.error(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->scheme, c.scheme);
    if (!c.scheme) {
      // Host "h" and path "/p" are checked together as "h/p".
      EXPECT_EQ(r->host + r->path, "h/p");
    }
  }
  auto trailing = web_auth_request(R"({"scheme":"x"} x)");
  ASSERT_FALSE(trailing);
  // Only the prefix is fixed, so the JSON reader may change its own wording.
  EXPECT_EQ(trailing.error().rfind("callback: ", 0), 0u);
}

TEST(WebAuth, EndsAndResultTexts) {
  using platform::SheetError;
  EXPECT_EQ(web_auth_end("bxapp://cb?code=1", std::nullopt), (WebAuthResult{Kind::Url, "bxapp://cb?code=1"}));
  EXPECT_EQ(web_auth_end(std::nullopt, std::nullopt).text, "the session ended without a callback");
  // URL and error are both given in this case and the next, to show that the error wins.
  EXPECT_EQ(web_auth_end("x://y", SheetError{platform::kSheetErrorDomain, 1, "d"}).kind, Kind::Cancelled);
  EXPECT_EQ(web_auth_end("x://y", SheetError{"net", -1009, "offline"}), (WebAuthResult{Kind::Error, "net -1009: offline"}));
  EXPECT_EQ(web_auth_result({Kind::Url, "a\"b"}), R"({"url":"a\"b"})");
  EXPECT_EQ(web_auth_result({Kind::Cancelled, ""}), R"({"cancelled":true})");
  EXPECT_EQ(web_auth_result({Kind::Error, "timed out"}), R"({"error":"timed out"})");
}

TEST(WebAuth, OnlyTheRegisteredCallbackEndsTheSheet) {
  // Scheme and host match in any letter case, and query and fragment are ignored, but the path
  // must be equal: /done/more is not /done. A host that merely begins with the registered one is
  // refused too.
  EXPECT_TRUE(platform::callback_matches(kScheme, "BXAPP://cb?code=1"));
  EXPECT_FALSE(platform::callback_matches(kScheme, "https://bxapp/cb"));
  EXPECT_TRUE(platform::callback_matches(kHttps, "https://Login.Example.com/done?code=1#x"));
  EXPECT_FALSE(platform::callback_matches(kHttps, "https://login.example.com/done/more"));
  EXPECT_FALSE(platform::callback_matches(kHttps, "http://login.example.com/done"));
  EXPECT_FALSE(platform::callback_matches(kHttps, "https://login.example.com.evil/done"));

  // The first address does not match and is passed over, the second ends the sheet, and code=8
  // comes too late to count.
  platform::set_sheet_script("after 5 redirect https://evil.example/x bxapp://cb?code=7 bxapp://cb?code=8");
  EXPECT_EQ(web_auth_wait("https://login.example.com/start", kScheme),
            (WebAuthResult{Kind::Url, "bxapp://cb?code=7"}));
  platform::set_sheet_script("redirect https://login.example.com/done?code=2");
  EXPECT_EQ(web_auth_wait("https://login.example.com/start", kHttps).text, "https://login.example.com/done?code=2");
}

TEST(WebAuth, EveryEndOfTheSheetIsAResult) {
  struct Case {
    const char* script;
    const char* url;
    WebAuthResult want;
  };
  // The last row redirects to an address that is not the callback, so the sheet stays open and the
  // wait runs out; the other rows end by themselves.
  const Case cases[] = {
      {"", "https://a.example/", {Kind::Error, "the sign-in sheet could not start"}},
      {"refuse", "https://a.example/", {Kind::Error, "the sign-in sheet could not start"}},
      {"error net 7 the page broke", "https://a.example/", {Kind::Error, "net 7: the page broke"}},
      {"end", "https://a.example/", {Kind::Error, "the session ended without a callback"}},
      {"after 5 close", "https://a.example/", {Kind::Cancelled, ""}},
      {"end", "not a url", {Kind::Error, "bad sign-in URL"}},
      {"end", "https:///nohost", {Kind::Error, "bad sign-in URL"}},
      {"redirect https://elsewhere.example/", "https://a.example/", {Kind::Error, "timed out"}},
  };
  for (const Case& c : cases) {
    platform::set_sheet_script(c.script);
    // The short wait bounds the row that times out, which would otherwise take the default of 360
    // seconds.
    EXPECT_EQ(web_auth_wait(c.url, kScheme, milliseconds(300)), c.want) << c.script;
  }
  WebAuthResult off_main;
  // The test's thread is not the platform's main thread, so the start refuses before it reads the
  // URL.
  start_web_auth_for_testing("https://a.example/", kScheme, milliseconds(300), off_main);
  EXPECT_EQ(off_main, (WebAuthResult{Kind::Error, "not on the main thread"}));
}

TEST(WebAuth, CancelReachesTheNewestSheetAndANewSheetEndsTheOlder) {
  platform::set_sheet_script("wait");
  // Queued ahead of both starts, so it finds the slot empty and cannot hit either sheet.
  cancel_web_auth();  // no sheet: nothing happens
  auto first = std::async(std::launch::async, [] { return web_auth_wait("https://a.example/1", kScheme); });
  // Gives the first start time to be queued. In the reverse order the first sheet would be the
  // newest, and first.get() would block for the whole default wait.
  std::this_thread::sleep_for(milliseconds(50));
  auto second = std::async(std::launch::async, [] { return web_auth_wait("https://a.example/2", kScheme); });
  EXPECT_EQ(first.get().kind, Kind::Cancelled);  // replaced by the second
  // The end of the first sheet must leave the second open and still in the slot, or the cancel
  // below would not reach it.
  ASSERT_EQ(second.wait_for(milliseconds(50)), std::future_status::timeout);
  cancel_web_auth();
  EXPECT_EQ(second.get().kind, Kind::Cancelled);
}

}  // namespace
}  // namespace bx::napi
