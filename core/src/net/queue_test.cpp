/*
 * Exercises the request builders and the queue without a host: requests go in, and the effects and
 * results come out as words to compare. Time is a plain argument, and fields such as `blocked`,
 * `refresh` and `parked` are set by hand to reach a state. A fresh OutcomeBuilder separates the
 * effects of one step from those before it.
 */
#include "net/queue.h"

#include <gtest/gtest.h>

#include "base/checked.h"
#include "net/test_support.h"

namespace bx::net {
namespace {

using namespace testing;

HttpRequest get(std::string path, bool auth = true) { return new_http_request("GET", std::move(path), {}, auth); }

TEST(HttpRequests, TheEffectCarriesTheRecordAsBuilt) {
  Queue q;
  changes::OutcomeBuilder o;
  json::Value body = json::Value::object();
  // The quote inside the value must come out escaped in the body text.
  body.set("token", "a\"b");
  q.send_request(new_http_request("POST", "/api/auth/otp", body, false), purpose::Account{}, 0, o);
  HttpRequest poke = get("/v2/poke", false);
  poke.timeout_ms = 40000;
  poke.wait_ms = 25000;
  q.send_request(add_access_epoch_header(std::move(poke), "e7"), purpose::Poke{}, 0, o);
  ASSERT_EQ(o.effects.size(), 2u);
  EXPECT_EQ(std::get<effect::Http>(o.effects[0]),
            (effect::Http{"net-1", "POST", "/api/auth/otp", R"({"token":"a\"b"})", Auth::none(), {}, {}, {}}));
  EXPECT_EQ(std::get<effect::Http>(o.effects[1]),
            (effect::Http{"net-2", "GET", "/v2/poke", std::nullopt, Auth::none(), 40000, 25000, {{"X-Access-Epoch", "e7"}}}));
}

TEST(HttpRequests, PathSegmentsAreEncodedAndDotSegmentsRefused) {
  // The last two bytes are one UTF-8 letter; each is encoded by itself.
  EXPECT_EQ(encode_path_segment("a b/c\xc3\xbc"), "a%20b%2Fc%C3%BC");
  EXPECT_EQ(encode_path_segment("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(encode_path_segment("?#%:,"), "%3F%23%25%3A%2C");
  for (std::string_view bad : {"", ".", ".."}) {
    EXPECT_EQ(path_segment(bad), std::nullopt) << bad;
    auto r = command_path_segment(bad, "list_id");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), DomainError::invalid("list_id"));
  }
  EXPECT_EQ(path_segment("..."), "...");
  EXPECT_EQ(path_segment("../x"), "..%2Fx");
  // The percent sign is encoded too, so decoding once gives back "%2e%2e" and not "..".
  EXPECT_EQ(command_path_segment("%2e%2e", "id").value(), "%252e%252e");
}

// The number in a result is the index of its purpose kind: 7 is Survey, 0 is Sync. Requests that
// fail at once take no id, so the first one issued is still net-1.
TEST(Queue, IdsCountFromOneAndUnauthorisedRequestsNeverWait) {
  Queue q;
  changes::OutcomeBuilder o;
  // Without a session an authorised request fails at once, and nothing goes out.
  EXPECT_EQ(result_words(q.send_request(get("/a"), purpose::Survey{}, 0, o)), "7 failed reauth");
  q.set_tokens(tokens("t"));
  // Set after set_tokens, which would clear it. The session now has credentials but is not usable.
  q.blocked = true;
  EXPECT_EQ(result_words(q.send_request(get("/b"), purpose::Sync{}, 0, o)), "0 failed reauth");
  q.send_request(get("/c", false), purpose::Account{}, 0, o);
  q.blocked = false;
  // A refresh placed by hand does not move the counter, so the next id is net-2 whatever this one
  // says.
  q.refresh = Refresh{"net-9", q.token_generation, false};
  q.send_request(get("/d", false), purpose::Account{}, 0, o);
  // Empty words mean that nothing was settled: the request is parked.
  EXPECT_EQ(result_words(q.send_request(get("/e"), purpose::Sync{}, 0, o)), "");
  EXPECT_EQ(effect_words(o), "http net-1 GET /c none | http net-2 GET /d none");
  EXPECT_EQ(q.parked.size(), 1u);  // waits for the running refresh
  ASSERT_EQ(q.in_flight.size(), 2u);
  EXPECT_EQ(q.in_flight[1].id, "net-2");
}

TEST(Queue, ABearerTokenCloseToItsExpiryIsRefreshedFirst) {
  constexpr int64_t E = 10'000'000;
  Queue q;
  q.set_tokens(tokens("old", E));
  changes::OutcomeBuilder o;
  // One millisecond before the margin the token still goes out; at exactly E - 60000 the strict
  // comparison fails and /b waits for a refresh.
  q.send_request(get("/a"), purpose::Sync{}, E - 60001, o);
  q.send_request(get("/b"), purpose::Sync{}, E - 60000, o);
  // The refresh has no auth because its token travels in the body. /b itself has not gone out, so
  // net-2 belongs to the refresh.
  EXPECT_EQ(effect_words(o), "http net-1 GET /a bearer:old | http net-2 POST /api/auth/refresh none");
  EXPECT_EQ(std::get<effect::Http>(o.effects[1]).body, R"({"refresh_token":"refresh-old"})");
  ASSERT_EQ(q.parked.size(), 1u);
  EXPECT_EQ(q.parked[0].request.path, "/b");

  // An expiry at the far end of time never overflows the minute of margin.
  Queue far;
  // The margin stays at kI64Min, and `now` is not below it, so a refresh starts. A wrapped
  // difference would be a large positive time and the token would be attached.
  far.set_tokens(tokens("t", kI64Min));
  changes::OutcomeBuilder o2;
  far.send_request(get("/a"), purpose::Sync{}, kI64Min, o2);
  EXPECT_EQ(effect_words(o2), "http net-1 POST /api/auth/refresh none");
}

TEST(Queue, CancelDropsTheSelectedKindsOnly) {
  Queue q;
  q.set_tokens(tokens("t"));
  changes::OutcomeBuilder o;
  q.send_request(get("/sync"), purpose::Sync{}, 0, o);
  q.send_request(get("/import"), purpose::Import{}, 0, o);
  q.send_request(get("/poke"), purpose::Poke{}, 0, o);
  q.send_request(get("/state"), purpose::Account{}, 0, o);
  // Pushed directly, since send_request would issue these at once with a usable token.
  q.parked.push_back({get("/parked-sync"), purpose::Sync{}, 0, 0, false});
  q.parked.push_back({get("/parked-account"), purpose::Account{}, 0, 0, false});
  changes::OutcomeBuilder c;
  // Agents and Sharing have no request here, and naming them has no effect. The parked Sync
  // request goes without a cancel_http.
  q.cancel_requests({PurposeKind::Sync, PurposeKind::Poke, PurposeKind::Agents, PurposeKind::Sharing}, c);
  EXPECT_EQ(effect_words(c), "cancel_http net-1 | cancel_http net-3");
  ASSERT_EQ(q.in_flight.size(), 2u);
  EXPECT_EQ(q.in_flight[0].id, "net-2");
  EXPECT_EQ(q.in_flight[1].id, "net-4");
  ASSERT_EQ(q.parked.size(), 1u);
  EXPECT_EQ(q.parked[0].request.path, "/parked-account");
}

// A request whose outcome was dropped goes out again with its id; one
// cancelled meanwhile does not, and needs no cancel.
TEST(Queue, UndeliveredRequestsAreIssuedAgain) {
  Queue q;
  q.set_tokens(tokens("t"));
  changes::OutcomeBuilder failed;
  q.send_request(get("/sync"), purpose::Sync{}, 0, failed);
  q.send_request(get("/poke"), purpose::Poke{}, 0, failed);
  q.install_tokens(tokens("t2"), failed);
  // Neither a request nor secrets, so keep_undelivered lets it go and it is missing from the next
  // outcome.
  failed.effects.push_back(effect::WakeAt{5});
  q.keep_undelivered(failed.effects);

  changes::OutcomeBuilder next;
  // net-2 is still among the undelivered effects, so it is removed there and no cancel is queued.
  q.cancel_requests({PurposeKind::Poke}, next);
  EXPECT_EQ(effect_words(next), "");
  q.reissue_undelivered(next);
  // The request goes out as it was built, with bearer:t, although the tokens are t2 by now; the
  // secrets are read from the current tokens.
  EXPECT_EQ(effect_words(next), "http net-1 GET /sync bearer:t | save_secrets refresh-t2 t2");
  changes::OutcomeBuilder after;
  // The first call emptied the list and the flag, so a second one adds nothing.
  q.reissue_undelivered(after);
  EXPECT_EQ(effect_words(after), "");

  // Secrets the failed request handed over give way to newer ones.
  changes::OutcomeBuilder failed_again;
  q.install_tokens(tokens("t3"), failed_again);
  q.keep_undelivered(failed_again.effects);
  changes::OutcomeBuilder newer;
  // This outcome already hands over t4, so the reissue must not add a second save_secrets.
  q.install_tokens(tokens("t4"), newer);
  q.reissue_undelivered(newer);
  EXPECT_EQ(effect_words(newer), "save_secrets refresh-t4 t4");
}

}  // namespace
}  // namespace bx::net
