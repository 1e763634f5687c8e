/*
 * Checks one sync session from the outside, with flows scripted by the test and answers made by
 * hand instead of a host. The first test needs no session: it feeds results to the classifier that
 * turns an HTTP answer into a body or a `SyncError`. The fixture's tests start a session, which is
 * polled once at once, and then push answers through its slot; each poll gives either the request
 * waited for or the outcome. The fixture holds the session, so a test can also see whether the
 * poll dropped it. The last test uses a bare slot.
 */
#include "sync/session.h"

#include <gtest/gtest.h>

#include "sync/apply_page.h"
#include "sync/test_support.h"

namespace bx::sync {
namespace {

using namespace testing;
using store::AccountState;

// The body goes through `decode_http_answer`, so the cases below start from text as it would
// arrive, including text that is no JSON.
net::HttpResult answered(uint16_t status, std::string body = {}, std::optional<uint64_t> retry_after = {}) {
  return {net::purpose::Sync{}, net::decode_http_answer(reply(status, std::move(body), retry_after)), false};
}

// The wait in seconds is kept for 429 and 503 but dropped for the 400 that also carries 30. An
// error code that is not a string counts as none: 404 with `{"error":7}` gives "network".
TEST(HttpAnswerClassification, EveryAnswerGivesItsBodyOrItsError) {
  struct Case {
    net::HttpResult result;
    std::optional<SyncError> error;
  } cases[] = {
      {answered(204), std::nullopt},
      {answered(299, "[1]"), std::nullopt},
      {net::failed_result(net::purpose::Sync{}, true), sync_error("reauth", 0)},
      {net::failed_result(net::purpose::Sync{}, false), sync_error("network", 0)},
      {answered(401, R"({"error":"token_expired"})"), sync_error("reauth", 401)},
      {answered(429, {}, 30), SyncError{30, "rate_limited", 429}},
      {answered(404, R"({"error":"gone"})"), sync_error("gone", 404)},
      {answered(404, R"({"error":7})"), sync_error("network", 404)},
      {answered(400, R"({"error":"  too long and spaced  "})", 30), sync_error("  too long and spaced  ", 400)},
      {answered(302), sync_error("network", 302)},
      {answered(101, "[]"), sync_error("network", 101)},
      {answered(503, {}, 30), SyncError{30, "unavailable", 503}},
      // A page that is not the server's (a captive portal's) is no answer;
      // the server's own code is kept as every error code is, cut.
      {answered(200, "<html>Sign in to the network</html>"), sync_error("unavailable", 200)},
      {answered(400, R"({"error":")" + std::string(60, 'e') + R"("})"), sync_error(std::string(40, 'e'), 400)},
  };
  for (const Case& c : cases) {
    auto r = classify_http_answer(c.result);
    // A failed result has no reply; 0 then merely labels the message.
    const uint16_t status = c.result.reply ? c.result.reply->status : 0;
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << status;
      EXPECT_EQ(*r, c.result.reply->body);
    } else {
      ASSERT_FALSE(r.ok()) << status;
      EXPECT_EQ(r.error(), *c.error) << status;
    }
  }
  // The "storage: " prefix matters: the session tells a store failure from others by the start of
  // this text.
  EXPECT_EQ(storage_error_text("sqlite: disk I/O error"), sync_error("storage: sqlite: disk I/O error", 0));
}

struct Session : Harness {
  std::unique_ptr<SyncSession> session;

  // Replaces a session an earlier case left waiting.
  SessionPoll start(FlowFactory flow) {
    session = std::make_unique<SyncSession>(
        SessionInputs{std::nullopt, true, SyncReason::Explicit, store::make_sync_store(store, apply_remote_page),
                      std::make_shared<ExchangeSlot>(), 5}, flow);
    return poll_sync_session(session);
  }
  // Throws when the session still waits, which fails the test. The reference points into `p`, so
  // `p` must outlive it.
  static const SyncOutcome& finished(const SessionPoll& p) { return std::get<SyncOutcome>(p); }
};

TEST_F(Session, TheAccountStateDecidesWhetherTheFlowRuns) {
  for (AccountState state : {AccountState::Anonymous, AccountState::Confirm}) {
    set_meta([&](store::SyncMeta& m) { m.account_state = state; });
    // The scripted flow would wait for "/x/1", so an outcome here shows that it never ran.
    const SessionPoll p = start(scripted(1));
    EXPECT_TRUE(finished(p).ok);
    EXPECT_EQ(finished(p).error, std::nullopt);
    EXPECT_FALSE(session);
  }
  set_meta([](store::SyncMeta& m) { m.account_state = AccountState::ReauthRequired; });
  EXPECT_EQ(finished(start(scripted(1))).error, "reauth_required");

  set_meta([](store::SyncMeta& m) { m.account_state = AccountState::Uploading; });
  const SessionPoll waiting = start(scripted(1));
  ASSERT_TRUE(std::holds_alternative<Waiting>(waiting));
  EXPECT_EQ(std::get<Waiting>(waiting).request.path, "/x/1");
  EXPECT_TRUE(std::get<Waiting>(waiting).request.needs_auth);
}

// A failed flow is recorded in the stored metadata; after a store failure
// the error alone (sync/flow_test.cpp shows what else stays unsaved).
TEST_F(Session, AFailedFlowIsRecordedForTheSyncView) {
  struct Case {
    net::HttpResult answer;
    std::string error;
    AccountState state;
    bool upgrade;
    std::optional<std::string> last_error;
  } cases[] = {
      {answered(401), "reauth_required", AccountState::ReauthRequired, false, "reauth_required"},
      {answered(409, R"({"error":"client_upgrade_required"})"), "client_upgrade_required", AccountState::Synced,
       true, "client_upgrade_required"},
      {answered(400, R"({"error":"storage: made up"})"), "storage: made up", AccountState::Synced, false,
       "storage: made up"},
      {answered(503, {}, 7), "unavailable", AccountState::Synced, false, "unavailable"},
  };
  for (const Case& c : cases) {
    // Starts each case from fresh metadata: the 401 case stores `ReauthRequired`, under which the
    // next session would end before sending a request.
    set_meta([](store::SyncMeta& m) {
      m = store::SyncMeta{};
      m.account_state = AccountState::Synced;
    });
    start(scripted(1));
    const SessionPoll p = deliver_flow_answer(session, c.answer);
    const SyncOutcome& out = finished(p);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
    const store::SyncMeta m = meta();
    EXPECT_EQ(m.account_state, c.state) << c.error;
    EXPECT_EQ(m.upgrade_required, c.upgrade) << c.error;
    EXPECT_EQ(m.last_error, c.last_error) << c.error;
  }
  // The last case ended its session, so the answer has no slot to go to and the poll reports
  // "internal".
  EXPECT_EQ(finished(deliver_flow_answer(session, answered(200))).error, "internal");  // no session held
}

TEST_F(Session, OnlyTheLastDeliveredAnswerIsRead) {
  std::vector<std::string> log;
  start(scripted(2, &log));
  // Not read yet, since only a poll lets the flow look at its slot; the 200 delivered next
  // replaces it.
  put_slot_answer(session->slot(), answered(500));
  const SessionPoll p = deliver_flow_answer(session, answered(200));
  ASSERT_TRUE(std::holds_alternative<Waiting>(p));
  EXPECT_EQ(std::get<Waiting>(p).request.path, "/x/2");
  EXPECT_EQ(log, std::vector<std::string>{"/x/1 ok"});
}

// No answer could ever come for such a flow, so waiting on would leave the session running for
// good.
TEST_F(Session, AFlowThatWaitsWithoutARequestEndsTheSession) {
  struct Idle final : Flow {
    FlowPoll poll() override { return std::nullopt; }
  };
  const SessionPoll p = start([](FlowContext) { return std::make_unique<Idle>(); });
  EXPECT_EQ(finished(p).error, "internal");
  EXPECT_FALSE(session);
}

// A pair is skipped only when both its lists are empty; one filled side is enough to keep it.
TEST(ExchangeSlot, PostedListsSkipEmptyPairs) {
  ExchangeSlot slot;
  post_flow_lists(slot, {}, {});
  post_flow_lists(slot, {}, {"b"});
  auto posted = take_posted_lists(slot);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].second, std::vector<std::string>{"b"});
  // Taking the lists also clears them, so none is handed out twice.
  EXPECT_TRUE(take_posted_lists(slot).empty());
}

}  // namespace
}  // namespace bx::sync
