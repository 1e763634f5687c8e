/*
 * Feeds hand-made HTTP results to the account readers and compares the values or error codes they
 * give. http_result makes a reply whose body is already parsed, answered sends raw text through
 * the net layer's decoder first, and failed makes a result without a reply. code_of folds a
 * reader's result into one text, so that successes and refusals can be compared alike.
 */
#include "account/readers.h"

#include <gtest/gtest.h>

#include "json/scanner.h"
#include "net/test_support.h"

namespace bx::account {
namespace {

// The body must be valid JSON, since value() is taken without a check. The default is a JSON null,
// which has no members to read.
net::HttpResult http_result(uint16_t status, std::string_view body = "null") {
  return {net::purpose::Sync{}, net::HttpReply{status, std::nullopt, json::parse_value(body).value()}, false};
}
net::HttpResult failed(bool reauth = false) { return net::failed_result(net::purpose::Sync{}, reauth); }
// An answer as the host hands it over: its body is any text.
net::HttpResult answered(uint16_t status, std::string text) {
  // Needed for bodies that are not JSON, such as an HTML page, which http_result cannot build.
  return {net::purpose::Sync{}, net::decode_http_answer(net::testing::reply(status, std::move(text))), false};
}

template <class T>
std::string code_of(const AnswerRead<T>& r) {
  // The value of a success is dropped, so tests that care about it read the result directly.
  return r ? "ok" : r.error();
}

TEST(Readers, RefusalsByReaderAndStatus) {
  // Shared by several rows: where a reader answers "code_expired" it took the server's code, and
  // where it answers anything else the status alone decided.
  const std::string err = R"({"error":"code_expired"})";
  struct Case {
    net::HttpResult answer;
    // The expected code of each reader; verify and exchange are read_session_answer with its flag
    // true and false.
    const char *otp, *verify, *exchange, *web;
  } cases[] = {
      {failed(true), "network", "network", "network", "network"},
      {http_result(400), "network", "network", "unavailable", "unavailable"},
      {http_result(400, err), "code_expired", "code_expired", "unavailable", "unavailable"},
      {http_result(401), "network", "invalid_code", "unavailable", "reauth"},
      {http_result(403, err), "code_expired", "code_expired", "code_expired", "code_expired"},
      {http_result(422, err), "invalid_email", "invalid_code", "code_expired", "code_expired"},
      {http_result(429, err), "rate_limited", "rate_limited", "rate_limited", "rate_limited"},
      {http_result(404, R"({"error":""})"), "network", "network", "network", "network"},
      {http_result(503, err), "unavailable", "unavailable", "unavailable", "unavailable"},
  };
  for (const Case& c : cases) {
    // 0 marks a row without a reply, and serves only the failure message.
    const uint16_t status = c.answer.reply ? c.answer.reply->status : 0;
    EXPECT_EQ(code_of(read_otp_answer(c.answer)), c.otp) << status;
    EXPECT_EQ(code_of(read_session_answer(c.answer, true)), c.verify) << status;
    EXPECT_EQ(code_of(read_session_answer(c.answer, false)), c.exchange) << status;
    EXPECT_EQ(code_of(read_web_session_answer(c.answer)), c.web) << status;
  }
}

TEST(Readers, ChallengeIds) {
  EXPECT_EQ(*read_otp_answer(http_result(200, R"({"challenge_id":"ch-1"})")), "ch-1");
  // A numeric id is kept as its JSON text.
  EXPECT_EQ(*read_otp_answer(http_result(200, R"({"challenge_id":7})")), "7");
  // A success that names no challenge could never be verified.
  EXPECT_EQ(code_of(read_otp_answer(http_result(200, "{}"))), "unavailable");
  // An empty id counts as a missing one, and 201 is a success just as 200 is.
  EXPECT_EQ(code_of(read_otp_answer(http_result(201, R"({"challenge_id":""})"))), "unavailable");
}

TEST(Readers, Sessions) {
  auto s = read_session_answer(
      http_result(200, R"({"user":{"id":"u1","email":"a@b.c"},"access_token":"A","refresh_token":"R",)"
                 R"("access_expires_at":"2026-01-01T00:00:00.000Z","survey_pending":true})"),
      true);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->user_id, "u1");
  EXPECT_EQ(s->email, "a@b.c");
  // The last number is the expiry above in milliseconds since the Unix epoch.
  EXPECT_EQ(s->tokens, (net::SessionTokens{"A", "R", 1767225600000}));
  EXPECT_EQ(s->csrf_token, std::nullopt);
  EXPECT_TRUE(s->survey_pending);

  // A session carried by its CSRF text alone, with a numeric user id and a "survey_pending" that
  // is no boolean.
  auto cookie = read_session_answer(http_result(200, R"({"user":{"id":5},"csrf_token":"C","survey_pending":"yes"})"), false);
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->user_id, "5");
  EXPECT_EQ(cookie->tokens, std::nullopt);
  EXPECT_EQ(cookie->csrf_token, "C");
  EXPECT_FALSE(cookie->survey_pending);

  // Each body lacks something a session needs: in turn both tokens and CSRF text, the refresh
  // token, a non-empty id, the user, and the object itself.
  for (const char* body : {R"({"user":{"id":"u1"}})", R"({"user":{"id":"u1"},"access_token":"A"})",
                           R"({"user":{"id":""},"csrf_token":"C"})", R"({"csrf_token":"C"})", "[]"})
    EXPECT_EQ(code_of(read_session_answer(http_result(200, body), true)), "unavailable") << body;
  // A web session needs its CSRF text, tokens or not.
  EXPECT_EQ(code_of(read_web_session_answer(http_result(200, R"({"user":{"id":"u1"},"access_token":"A","refresh_token":"R"})"))),
            "unavailable");
  // Tokens may be missing here, as the CSRF text is enough.
  EXPECT_TRUE(read_web_session_answer(http_result(200, R"({"user":{"id":"u1"},"csrf_token":"C"})")));
}

TEST(Readers, PlainAnswers) {
  using K = PlainAnswer::Kind;
  // A 403 appears three times: the exact text "reauth_required" asks for a sign-in, another text
  // is passed on as the code, and no text at all falls back to "network". The null body of the
  // first row and the empty text of the last both count as a body that says nothing.
  struct Case {
    net::HttpResult answer;
    K kind;
    const char* error;
  } cases[] = {
      {http_result(204), K::Ok, ""},
      {failed(true), K::Reauth, ""},
      {failed(false), K::Error, "network"},
      {http_result(403, R"({"error":"reauth_required"})"), K::Reauth, ""},
      {http_result(403, R"({"error":"forbidden"})"), K::Error, "forbidden"},
      {http_result(403), K::Error, "network"},
      {http_result(429), K::Error, "network"},
      {http_result(500), K::Error, "unavailable"},
      // A page that is not the server's (a captive portal's) is no success.
      {answered(200, "<html>Sign in to the network</html>"), K::Error, "unavailable"},
      {answered(200, "[]"), K::Error, "unavailable"},
      {answered(200, "{}"), K::Ok, ""},
      {answered(204, ""), K::Ok, ""},
  };
  for (const Case& c : cases) {
    const PlainAnswer a = read_plain_answer(c.answer);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.error, c.error);
  }
}

// The user id and the refresh token beyond their bounds make no session;
// the address is cut (it is only shown); a challenge id beyond the bound of
// an opaque handle is no challenge.
TEST(Readers, ServerValuesAreBounded) {
  // The texts are joined into the JSON as they are, so the arguments must hold nothing that needs
  // escaping.
  const auto session = [](const std::string& id, const std::string& email, const std::string& refresh) {
    return read_session_answer(http_result(200, R"({"user":{"id":")" + id + R"(","email":")" + email +
                                                    R"("},"access_token":"A","refresh_token":")" + refresh + R"("})"),
                               true);
  };
  // Both values sit exactly on their bounds, 256 and 8192, and still pass; the next two checks go
  // one beyond each in turn.
  EXPECT_TRUE(session(std::string(256, 'u'), "a@b.c", std::string(8192, 'r')));
  EXPECT_EQ(code_of(session(std::string(257, 'u'), "a@b.c", "R")), "unavailable");
  EXPECT_EQ(code_of(session("u1", "a@b.c", std::string(8193, 'r'))), "unavailable");
  std::string email;
  // 400 characters make 800 bytes. The cut leaves 320 characters, or 640 bytes, whereas a cut
  // counted in bytes would leave only 160 characters.
  for (int i = 0; i < 400; ++i) email += "\u00e9";
  EXPECT_EQ(session("u1", email, "R")->email.size(), 320u * 2) << "320 characters of two bytes";

  // The bound itself is accepted, and one character more is refused.
  EXPECT_TRUE(read_otp_answer(http_result(200, R"({"challenge_id":")" + std::string(8192, 'c') + R"("})")));
  EXPECT_EQ(code_of(read_otp_answer(http_result(200, R"({"challenge_id":")" + std::string(8193, 'c') + R"("})"))),
            "unavailable");
}

TEST(Readers, AccountCounts) {
  auto counts = [](std::string_view body) { return read_account_counts(json::parse_value(body).value()); };
  EXPECT_EQ(counts(R"({"state":"has_data","counts":{"lists":3,"tasks":12.9}})"), (store::AccountCounts{"has_data", 3, 12}));
  // The state differs only in case and is not accepted, the text "3" is no number and counts as 0,
  // and 1e300 stops at the largest int64.
  EXPECT_EQ(counts(R"({"state":"HAS_DATA","counts":{"lists":"3","tasks":1e300}})"),
            (store::AccountCounts{"empty", 0, INT64_MAX}));
  // The fraction is dropped toward zero, so -2.5 gives -2 and not -3. The other count is the
  // largest uint64, which is clamped instead of wrapping to -1.
  EXPECT_EQ(counts(R"({"counts":{"lists":-2.5,"tasks":18446744073709551615}})"),
            (store::AccountCounts{"empty", -2, INT64_MAX}));
  // A body that is no object still gives a complete result made of the defaults.
  EXPECT_EQ(counts("null"), (store::AccountCounts{"empty", 0, 0}));
}

}  // namespace
}  // namespace bx::account
