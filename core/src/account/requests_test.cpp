/*
 * Pins the wire form of the account requests: a helper flattens each one into a line of text,
 * which is compared with a literal. A change in key order, trimming, path encoding or
 * authorisation thus shows as a text difference. The start page URL and form_encode are compared
 * directly.
 */
#include "account/requests.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace bx::account {
namespace {

// A missing body adds nothing to the line, which keeps it distinct from an empty object, printed
// as {}.
std::string line(const net::HttpRequest& r) {
  std::string s = r.method + " " + r.path;
  if (r.body) s += " " + json::to_string(*r.body);
  if (r.needs_auth) s += " (auth)";
  return s;
}

TEST(Requests, BodiesAndPaths) {
  EXPECT_EQ(line(otp_request(" a@b.c\n")), R"(POST /api/auth/otp {"email":"a@b.c"})");
  // An empty platform is sent as "unknown", and without a cookie session there is no session key.
  EXPECT_EQ(line(otp_verify_request("ch", " 123456 ", "", false)),
            R"(POST /api/auth/otp/verify {"challenge_id":"ch","code":"123456","platform":"unknown"})");
  EXPECT_EQ(line(oauth_exchange_request("google", "c", "v", "Linux", true)),
            R"(POST /api/auth/google/exchange {"code":"c","code_verifier":"v","platform":"linux","session":"cookie"})");
  EXPECT_EQ(line(web_session_request("r")), R"(POST /api/auth/web_session {"refresh_token":"r"})");
  EXPECT_EQ(line(sign_out_request()), "POST /api/auth/sign_out (auth)");
  EXPECT_EQ(line(account_state_request()), "GET /v1/account/state (auth)");
  EXPECT_EQ(line(delete_account_request()), "DELETE /api/account (auth)");
  EXPECT_EQ(line(survey_handoff_request("ios", "join")), R"(POST /api/survey/handoff {"client":"ios","entry":"join"} (auth))");
}

TEST(Requests, ReplicaIdsAreOneSegment) {
  EXPECT_EQ(line(*delete_replica_request("r-1")), "DELETE /v1/replicas/r-1 (auth)");
  // With its slashes left bare this id would resolve to /api/account, the path that deletes the
  // account; as %2F they keep it below /v1/replicas/.
  EXPECT_EQ(line(*delete_replica_request("../../api/account")), "DELETE /v1/replicas/..%2F..%2Fapi%2Faccount (auth)");
  for (const char* id : {"", ".", ".."}) EXPECT_EQ(delete_replica_request(id), std::nullopt) << id;
}

TEST(Requests, StartPage) {
  EXPECT_EQ(oauth_start_url("apple", "st_-", "ch", "http://127.0.0.1:5000/auth/callback"),
            "/auth/apple/start?state=st_-&code_challenge=ch&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fauth%2Fcallback");
  // The last letter is two bytes in UTF-8, C3 and A9, hence two escapes.
  EXPECT_EQ(form_encode("a b*~é"), "a+b*%7E%C3%A9");
}

}  // namespace
}  // namespace bx::account
