#include <gtest/gtest.h>

#include "net/queue.h"
#include "net/test_support.h"

namespace bx::net {
namespace {

using namespace testing;

constexpr const char* kPair = R"({"access_token":"new","refresh_token":"r2","access_expires_at":"2030-01-01T00:00:00.000Z"})";

struct Fixture : ::testing::Test {
  Queue q;
  changes::OutcomeBuilder o;

  void SetUp() override { q.set_tokens(tokens("old")); }
  HttpResults send(std::string path, RequestPurpose p = purpose::Sync{}) {
    return q.send_request(new_http_request("GET", std::move(path), {}, true), std::move(p), 0, o);
  }
  HttpResults answer(const std::string& id, const HttpAnswer& a) { return q.complete(id, a, o); }
};

// A 401 sends the request once more after a refresh, with the new token and
// a new id; the host keeps the new pair.
TEST_F(Fixture, ARefusedRequestIsSentAgainAfterARefresh) {
  send("/a");
  EXPECT_EQ(answer("net-1", reply(401)).size(), 0u);
  EXPECT_EQ(answer("net-2", reply(200, kPair)).size(), 0u);
  EXPECT_EQ(effect_words(o), "http net-1 GET /a bearer:old | http net-2 POST /api/auth/refresh none | "
                             "save_secrets r2 new | http net-3 GET /a bearer:new");
  EXPECT_EQ(q.tokens->access_expires_at, 1893456000000);
  // Its second 401 is final.
  EXPECT_EQ(result_words(answer("net-3", reply(401))), "0 failed reauth");
  // Answers for ids no request waits for are dropped: the one answered
  // already, and one never issued.
  EXPECT_EQ(answer("net-3", reply(200)).size(), 0u);
  EXPECT_EQ(answer("net-77", failed()).size(), 0u);
}

TEST_F(Fixture, TheServerRefusingTheRefreshBlocksTheSession) {
  for (uint16_t status : {401, 403}) {
    Queue fresh;
    fresh.set_tokens(tokens("old"));
    q = std::move(fresh);
    send("/a");
    send("/b");
    answer(q.in_flight[0].id, reply(401));
    const std::string refresh_id = q.refresh->id;
    answer(q.in_flight[0].id, reply(401));  // parked behind the same refresh
    EXPECT_EQ(result_words(answer(refresh_id, reply(status))), "0 failed reauth | 0 failed reauth") << status;
    EXPECT_TRUE(q.blocked);
    EXPECT_EQ(result_words(send("/c")), "0 failed reauth");
    q.install_tokens(tokens("fresh"), o);
    EXPECT_FALSE(q.blocked);
  }
}

// A header value as the host sends it: visible ASCII, spaces and tabs, and
// not beyond what servers take in one header line.
TEST(Tokens, SendableInAHeader) {
  const std::pair<std::string, bool> cases[] = {
      {"eyJ.abc-_~+/=", true}, {"a b\tc", true}, {std::string(kMaxHeaderTokenBytes, 'x'), true},
      {std::string(kMaxHeaderTokenBytes + 1, 'x'), false}, {"a\r\nX-Other: 1", false}, {"a\n", false},
      {std::string("a\0b", 3), false}, {"a\x7f", false}, {"\xef\xbb\xbf" "abc", false}, {"caf\xc3\xa9", false},
  };
  for (const auto& [token, sendable] : cases) EXPECT_EQ(sendable_in_header(token), sendable) << token.size();
}

// A refreshed token no request could carry is refused as the server's
// refusal is: the session blocks, the waiting requests ask for a sign-in,
// and the host keeps nothing of it.
TEST_F(Fixture, ARefreshedTokenNoRequestCouldCarryBlocksTheSession) {
  send("/a");
  answer("net-1", reply(401));
  EXPECT_EQ(result_words(answer("net-2", reply(200, R"({"access_token":"new\r\n","refresh_token":"r2"})"))),
            "0 failed reauth");
  EXPECT_TRUE(q.blocked);
  EXPECT_EQ(q.tokens->access, "old");
  EXPECT_EQ(effect_words(o), "http net-1 GET /a bearer:old | http net-2 POST /api/auth/refresh none");
}

// A refresh that cannot complete is sent once more; the second failure
// releases the waiting requests as network failures.
TEST_F(Fixture, ARefreshThatFailsTwiceReleasesTheRequestsWithoutReauth) {
  send("/a");
  answer("net-1", reply(401));
  EXPECT_EQ(answer("net-2", reply(200, R"({"access_token":"x"})")).size(), 0u);  // no refresh_token
  EXPECT_TRUE(q.refresh && q.refresh->retry);
  EXPECT_EQ(result_words(answer(q.refresh->id, failed())), "0 failed");
  EXPECT_FALSE(q.refresh);
  EXPECT_FALSE(q.blocked);
}

// A refresh answered with a page that does not read is tried once more,
// as a failed one is; a refresh token beyond any real one blocks the
// session as an unsendable access token does, and is never handed to the
// host to keep.
TEST_F(Fixture, ARefreshAnswerThatDoesNotReadIsNoRefresh) {
  for (const AuthMode mode : {AuthMode::Bearer, AuthMode::Cookie}) {
    Queue fresh;
    q = std::move(fresh);
    q.set_tokens(tokens("old"));
    q.mode = mode;
    q.web_session_ready = true;
    send("/a");
    answer(q.in_flight[0].id, reply(401));
    ASSERT_TRUE(q.refresh);
    EXPECT_EQ(answer(q.refresh->id, reply(200, "<html>Log in to the network</html>")).size(), 0u);
    EXPECT_TRUE(q.refresh && q.refresh->retry) << int(mode);
  }
  // A web session's refresh is read for nothing but its status: an empty
  // answer is one.
  answer(q.refresh->id, reply(204, ""));
  EXPECT_FALSE(q.refresh);
  EXPECT_EQ(q.in_flight.size(), 1u) << "the waiting request goes out again";

  q = Queue{};
  q.set_tokens(tokens("old"));
  o = {};
  send("/a");
  answer("net-1", reply(401));
  const std::string huge(kMaxHeaderTokenBytes + 1, 'r');
  EXPECT_EQ(result_words(answer("net-2", reply(200, R"({"access_token":"new","refresh_token":")" + huge + R"("})"))),
            "0 failed reauth");
  EXPECT_TRUE(q.blocked);
  EXPECT_EQ(q.tokens->refresh, "refresh-old");
  EXPECT_EQ(effect_words(o), "http net-1 GET /a bearer:old | http net-2 POST /api/auth/refresh none");
}

TEST_F(Fixture, TokensInstalledDuringARefreshWinOverItsAnswer) {
  send("/a");
  answer("net-1", reply(401));
  q.install_tokens(tokens("installed"), o);
  EXPECT_EQ(answer("net-2", reply(200, kPair)).size(), 0u);
  EXPECT_EQ(q.tokens->access, "installed");
  EXPECT_EQ(effect_words(o), "http net-1 GET /a bearer:old | http net-2 POST /api/auth/refresh none | "
                             "save_secrets refresh-installed installed | http net-3 GET /a bearer:installed");
}

TEST_F(Fixture, A401AfterARefreshOrDuringOneNeedsNoRefreshOfItsOwn) {
  send("/before");
  send("/other");
  answer("net-2", reply(401));                  // starts refresh net-3
  answer("net-1", reply(401));                  // waits behind it
  answer("net-3", reply(200, kPair));           // both go out again: net-4, net-5
  send("/late");                                // net-6 with the new token
  EXPECT_EQ(q.refresh, std::nullopt);
  // A request issued before the refresh that succeeded goes out at once.
  Queue& queue = q;
  queue.in_flight.push_back({"net-old", {new_http_request("GET", "/stale", {}, true), purpose::Sync{}, 0, 0, false}});
  answer("net-old", reply(401));
  EXPECT_EQ(effect_words(o).substr(effect_words(o).rfind(" | ") + 3), "http net-7 GET /stale bearer:new");
  EXPECT_EQ(q.refresh, std::nullopt);
}

TEST_F(Fixture, AnswersThatNeedNoRefresh) {
  q.send_request(new_http_request("POST", "/api/auth/otp", {}, false), purpose::Account{}, 0, o);
  send("/a");
  send("/b");
  // A 401 to an unauthorised request is an ordinary reply; a failure at the
  // host never carries the reauth flag; a blank body reads as null.
  EXPECT_EQ(result_words(answer("net-1", reply(401))), "2 401");
  EXPECT_EQ(result_words(answer("net-2", failed())), "0 failed");
  HttpResults blank = answer("net-3", reply(200, " \n\t\r\n "));
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_TRUE(blank[0].reply->body.is_null());
  // A 401 for a request of a session replaced since is final.
  send("/c");
  ++q.session_generation;
  EXPECT_EQ(result_words(answer("net-4", reply(401))), "0 failed reauth");
}

TEST(HttpAnswers, BodiesAndFailureCodes) {
  EXPECT_EQ(decode_http_answer(failed()), std::nullopt);
  auto body = [](std::string text) { return decode_http_answer(reply(200, std::move(text)))->body; };
  EXPECT_EQ(body("\xE2\x80\x83{\"a\":1}\n"), json::Value(json::Object{{"a", json::Value(1)}}));
  EXPECT_TRUE(body("{\"a\":").is_null());
  // A body that was sent and did not read is told from an empty one.
  auto unreadable = [](std::string text) { return decode_http_answer(reply(200, std::move(text)))->unreadable; };
  EXPECT_TRUE(unreadable("{\"a\":"));
  EXPECT_TRUE(unreadable("<html>Sign in</html>"));
  EXPECT_FALSE(unreadable(" \n"));
  EXPECT_FALSE(unreadable("[]"));
  EXPECT_TRUE(body(std::string(127, '[') + std::string(127, ']')).is_array());
  EXPECT_TRUE(body(std::string(128, '[') + std::string(128, ']')).is_null());  // deeper than a request may be
  // Half of an emoji another client cut off reads as U+FFFD; the rest of
  // the answer still reads.
  EXPECT_EQ(body(R"({"title":"Milk \ud83d","n":1})"),
            json::Value(json::Object{{"title", json::Value("Milk \xEF\xBF\xBD")}, {"n", json::Value(1)}}));

  const std::string fifty(50, 'e');
  struct Case {
    json::Value body;
    uint16_t status;
    std::string code;
  } cases[] = {
      {json::Value(json::Object{{"error", json::Value(fifty)}}), 404, std::string(40, 'e')},
      {json::Value(json::Object{{"error", json::Value(std::string(39, 'e') + "\xC3\xBC\xC3\xBC")}}), 400,
       std::string(39, 'e') + "\xC3\xBC"},
      {json::Value(), 404, "network"},
      {json::Value(json::Object{{"error", json::Value(7)}}), 499, "network"},
      {json::Value(), 503, "unavailable"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_failed_answer(c.body, c.status), c.code) << c.status;
}

}  // namespace
}  // namespace bx::net
