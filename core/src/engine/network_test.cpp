// The engine's side of the server conversation: the session the host
// reports, answers routed by purpose, the push-device registration, the
// sync wake, and requests that outlive a failed request.
#include <gtest/gtest.h>

#include "engine/answers.h"
#include "engine/handle.h"
#include "engine/test_support.h"
#include "json/scanner.h"
#include "store/key_values.h"
#include "store/sync_meta.h"
#include "store/transaction.h"
#include "sync/exchange_slot.h"

namespace bx::engine {
namespace {

// A flow that sends GET "/x" and, when answered with success, moves the
// cursor of the stream "s"; an error answer fails it. `on_send` runs right after the request is left.
struct OneRequest final : sync::Flow {
  OneRequest(sync::FlowContext cx, std::function<void(sync::FlowContext&)> on_send,
             std::function<void(store::SyncMeta&)> on_answer = nullptr)
      : cx(cx), on_send(std::move(on_send)), on_answer(std::move(on_answer)), await("GET", "/x", std::nullopt) {}
  sync::FlowPoll poll() override {
    std::optional<net::HttpResult> answer = await.poll(*cx.inputs.slot);
    if (!answer) {
      if (on_send) std::exchange(on_send, nullptr)(cx);
      return std::nullopt;
    }
    auto body = sync::classify_http_answer(*answer);
    if (!body) return err(std::move(body).error());
    cx.meta.cursors["s"] = 5;
    if (on_answer) on_answer(cx.meta);
    if (auto saved = cx.inputs.store.save_meta(cx.meta); !saved) return err(sync::storage_error_text(saved.error()));
    return Ok{};
  }
  sync::FlowContext cx;
  std::function<void(sync::FlowContext&)> on_send;
  std::function<void(store::SyncMeta&)> on_answer;
  sync::AwaitHttpReply await;
};

struct Network : testing::EngineAtNoon {
  void SetUp() override {
    EngineAtNoon::SetUp();
    engine->sync.make_flow = [](sync::FlowContext cx) { return std::make_unique<OneRequest>(cx, nullptr); };
    set_meta([](store::SyncMeta& m) {
      m.account_state = store::AccountState::Synced;
      m.replica_id = "r1";
      m.user = store::User{"u1", "a@example.test"};
    });
  }

  void set_meta(const std::function<void(store::SyncMeta&)>& change) {
    auto guard = engine->store->lock();
    store::SyncMeta m = store::load_sync_meta(guard.conn()).value();
    change(m);
    ASSERT_TRUE(store::commit_statements(guard.conn(), store::write_sync_meta(m)));
  }
  store::SyncMeta meta() {
    auto guard = engine->store->lock();
    return store::load_sync_meta(guard.conn()).value();
  }
  void sql(const char* text) {
    auto guard = engine->store->lock();
    ASSERT_TRUE(store::run_in_transaction(guard.conn(), {store::Statement{store::SqlText(std::string(text)), {}}}));
  }

  json::Value request(const std::string& text) { return json::parse_value(handle_request_json(*engine, text)).value(); }
  json::Value dispatch(const std::string& command) { return request(R"({"op":"dispatch","command":)" + command + "}"); }
  json::Value complete(const std::string& id, const std::string& answer) {
    return request(R"({"op":"complete","id":")" + id + R"(","answer":)" + answer + "}");
  }
  json::Value sign_in(const char* subject_segment = "eyJzdWIiOiJ1MSJ9") {
    return dispatch(std::string(R"({"type":"secrets_loaded","access":"h.)") + subject_segment +
                    R"(.s","refresh":"r"})");
  }

  // The reply's effects as "type[ id method path]" words; an error as its message.
  static std::string effects(const json::Value& reply) {
    if (const json::Value* e = reply.find("error")) return "error: " + e->find("message")->as_string();
    return testing::effect_words(reply);
  }
  static std::string views(const json::Value& reply) {
    return testing::changed_words(*reply.find("reply")->find("outcome"));
  }
};

TEST_F(Network, TheHostsTokensStartASession) {
  EXPECT_EQ(effects(sign_in()), "http net-1 GET /x");
  EXPECT_EQ(engine->net.tokens->access, "h.eyJzdWIiOiJ1MSJ9.s");
  EXPECT_TRUE(engine->sync.running);
}

TEST_F(Network, TokensOfAnotherUserAreDropped) {
  EXPECT_EQ(effects(sign_in("eyJzdWIiOiJ1MiJ9")), "clear_secrets");
  EXPECT_FALSE(engine->net.tokens);
  const store::SyncMeta m = meta();
  EXPECT_EQ(m.account_state, store::AccountState::ReauthRequired);
  EXPECT_EQ(m.last_error, "different_account");
  EXPECT_FALSE(engine->sync.running);
}

// Request ids count from 1 at each open; an answer no request waits for is
// dropped and answered like any other.
TEST_F(Network, AnswersAreMatchedToTheirRequest) {
  EXPECT_EQ(effects(complete("net-1", R"({"type":"failed"})")), "");
  sign_in();
  const json::Value done = complete("net-1", R"({"type":"reply","status":200,"body":"{}"})");
  EXPECT_EQ(views(done), "sync settings");
  EXPECT_FALSE(engine->sync.running);
  EXPECT_EQ(views(complete("net-1", R"({"type":"reply","status":200})")), "");
}

TEST_F(Network, ASyncThatMovesACursorChangesTheImportViewWhileAnImportIsRecorded) {
  sign_in();
  EXPECT_EQ(views(complete("net-1", R"(["reply",200,"",null])")), "sync settings");
  set_meta([](store::SyncMeta& m) { m.cursors.clear(); });
  {
    auto guard = engine->store->lock();
    ASSERT_TRUE(store::commit_statements(
        guard.conn(), {store::put_device_value("import", json::parse_value(R"({"v":2})").value())}));
  }
  dispatch(R"({"type":"sync_now"})");
  EXPECT_EQ(views(complete("net-2", R"(["reply",200,"",null])")), "sync import settings");
}

// What a sync moves of the metadata beside the rows names the views that
// show it: a list's stream (its role on home, Assigned on home while any
// list is shared), the tier of older tasks and a list's history (the lists'
// "load older"). Each change is checked to change the view it names.
TEST_F(Network, ASyncNamesTheViewsOfTheMetadataItMoves) {
  const std::string list = dispatch(R"({"type":"add_list","request_id":"a","title":"L"})")
                               .find("reply")->find("outcome")->find("created")->as_string();
  const std::string other = dispatch(R"({"type":"add_list","request_id":"c","title":"M"})")
                               .find("reply")->find("outcome")->find("created")->as_string();
  const std::string task = dispatch(R"({"type":"add_task","request_id":"b","title":"t","list_id":")" + other + R"("})")
                               .find("reply")->find("outcome")->find("created")->as_string();
  dispatch(R"({"type":"edit_task","request_id":"d","task_id":")" + task + R"(","patch":{"is_starred":true}})");
  set_meta([&](store::SyncMeta& m) {
    m.streams[list] = store::SyncStream{list, "1", std::nullopt, false, MemberRole::Editor};
    m.older = store::OlderTier{std::nullopt, std::nullopt, false};
  });
  const std::string home = R"({"op":"query","query":{"type":"home"}})";
  const std::string of_list = R"({"op":"query","query":{"type":"list","id":")" + list + R"("}})";
  const std::string inbox = R"({"op":"query","query":{"type":"inbox"}})";
  struct Case {
    const char* what;
    std::function<void(store::SyncMeta&)> change;
    std::string read, named;
  };
  const Case cases[] = {
      {"the list becomes shared", [&](store::SyncMeta& m) { m.streams[list].shared = true; }, home, "home"},
      {"the user's role changes", [&](store::SyncMeta& m) { m.streams[list].role = MemberRole::Viewer; }, home,
       "home"},
      {"the inbox's history is all in", [](store::SyncMeta& m) { m.history["inbox"] = "done"; }, inbox, "inbox"},
      {"the older tier ends", [](store::SyncMeta& m) { m.older->done = true; }, of_list, "inbox any_list"},
      {"another list gets a stream", [&](store::SyncMeta& m) { m.streams[other] = store::SyncStream{other, "1", std::nullopt, false, MemberRole::Owner}; },
       R"({"op":"query","query":{"type":"important"}})", "important"},
  };
  sign_in();
  complete("net-1", R"(["reply",200,"",null])");
  int request = 1;
  for (const Case& c : cases) {
    engine->sync.make_flow = [&](sync::FlowContext cx) { return std::make_unique<OneRequest>(cx, nullptr, c.change); };
    dispatch(R"({"type":"sync_now"})");
    const std::string before = handle_request_json(*engine, c.read);
    const std::string named = views(complete("net-" + std::to_string(++request), R"(["reply",200,"",null])"));
    EXPECT_NE(handle_request_json(*engine, c.read), before) << c.what;
    for (const std::string& word : {c.named})
      EXPECT_NE((" " + named + " ").find(" " + word + " "), std::string::npos) << c.what << ": " << named;
  }
}

TEST(SurveyAnswers, OnlyAWellFormedCodeOpensTheSurvey) {
  auto code_of = [](uint16_t status, std::string body) {
    net::HttpResult r{net::purpose::Survey{},
                      net::decode_http_answer(HttpAnswer{HttpAnswer::Kind::Reply, status, std::move(body), {}}), false};
    return survey_code(r);
  };
  const std::string ok(43, 'a');
  EXPECT_EQ(code_of(200, R"({"code":")" + ok + "\"}"), ok);
  EXPECT_EQ(code_of(200, R"({"code":"-_09AZaz)" + std::string(35, 'x') + "\"}").value().size(), 43u);
  for (const std::string& bad : {std::string(42, 'a'), std::string(44, 'a'), std::string(42, 'a') + "+",
                                 std::string(42, 'a') + "/"})
    EXPECT_EQ(code_of(200, R"({"code":")" + bad + "\"}"), std::nullopt) << bad;
  EXPECT_EQ(code_of(404, R"({"code":")" + ok + "\"}"), std::nullopt);
  EXPECT_EQ(survey_code({net::purpose::Survey{}, std::nullopt, false}), std::nullopt);
}

TEST_F(Network, AWebSessionReloadIsAskedOnceUntilTheImportPollRearms) {
  changes::OutcomeBuilder out;
  request_web_session_reload(*engine, out);  // bearer tokens: nothing to reload
  EXPECT_TRUE(out.effects.empty());
  engine->net.mode = net::AuthMode::Cookie;
  request_web_session_reload(*engine, out);
  request_web_session_reload(*engine, out);
  ASSERT_EQ(out.effects.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<effect::ReloadWebSession>(out.effects[0]));
  engine->import_poll.web_session_reload_pending = false;  // what a rearm after the new session does
  request_web_session_reload(*engine, out);
  EXPECT_EQ(out.effects.size(), 2u);
}

TEST_F(Network, ThePushRegistrationIsSentOncePerReplica) {
  const std::string reg =
      R"({"type":"register_push_device","provider":"apns","environment":"production","token":"pt","locale":"en","alerts_allowed":true})";
  EXPECT_EQ(effects(dispatch(reg)), "");  // signed out: kept for later
  EXPECT_EQ(effects(sign_in()), "http net-1 GET /x | http net-2 PUT /v1/push-devices/r1");
  EXPECT_EQ(effects(dispatch(R"({"type":"background"})")), "");
  set_meta([](store::SyncMeta& m) { m.replica_id = "r/2"; });
  EXPECT_EQ(effects(dispatch(R"({"type":"background"})")), "http net-3 PUT /v1/push-devices/r%2F2");
  set_meta([](store::SyncMeta& m) { m.replica_id = ".."; });
  EXPECT_EQ(effects(dispatch(reg)), "");  // never a dot segment
  EXPECT_EQ(effects(dispatch(R"({"type":"unregister_push_device"})")), "");
  set_meta([](store::SyncMeta& m) { m.replica_id = "r1"; });
  EXPECT_EQ(effects(dispatch(R"({"type":"unregister_push_device"})")), "http net-4 DELETE /v1/push-devices/r1");
  const json::Value& body = engine->net.in_flight[1].entry.request.body.value();
  EXPECT_EQ(json::to_string(body),
            R"({"provider":"apns","environment":"production","token":"pt","locale":"en","alerts_allowed":true})");
}

// A sync step's wake time ends the reply as its one wake_at; the wake
// command at that time runs the sync's share of the wake.
TEST_F(Network, TheSyncWakeIsPlannedAndServed) {
  sign_in();
  dispatch(R"({"type":"foreground"})");
  EXPECT_EQ(effects(complete("net-1", R"(["reply",500,"",null])")), "wake_at " + std::to_string(testing::kNoon + 1000));
  EXPECT_EQ(engine->wake.planned_sync_wake, testing::kNoon + 1000);
  dispatch(R"({"type":"clock","now":)" + std::to_string(testing::kNoon + 1000) + R"(,"tz":"UTC","locale":""})");
  // The wake's reply sets the host's timer again: the next local midnight.
  EXPECT_EQ(effects(dispatch(R"({"type":"wake"})")),
            "http net-2 GET /x | wake_at " + std::to_string(testing::kNoon + testing::kDay / 2));
  EXPECT_EQ(engine->wake.planned_sync_wake, std::nullopt);
}

// The requests a failed request issued are not lost with its reply: the
// next pump hands them over with their ids, and the committed data stays.
TEST_F(Network, RequestsOfAFailedRequestGoOutWithTheNextReply) {
  dispatch(R"({"type":"register_push_device","provider":"apns","environment":"e","token":"pt","locale":"en","alerts_allowed":true})");
  sign_in();
  complete("net-1", R"(["reply",200,"",null])");
  // The next session's flow breaks the store as soon as its request is out,
  // so the push-device step of the pump fails after the task's commit.
  engine->sync.make_flow = [this](sync::FlowContext cx) {
    return std::make_unique<OneRequest>(cx, [this](sync::FlowContext&) { sql("ALTER TABLE sync_streams RENAME TO away"); });
  };
  set_meta([](store::SyncMeta& m) { m.replica_id = "r2"; });
  EXPECT_EQ(effects(dispatch(R"({"type":"add_task","request_id":"t1","title":"Milk"})")),
            "error: sqlite: no such table: sync_streams");
  sql("ALTER TABLE away RENAME TO sync_streams");
  EXPECT_EQ(effects(dispatch(R"({"type":"background"})")),
            "http net-3 GET /x | http net-4 PUT /v1/push-devices/r2");
  EXPECT_EQ(effects(dispatch(R"({"type":"background"})")), "");
  auto guard = engine->store->lock();
  auto q = guard.conn().query("SELECT count(*) FROM tasks");
  ASSERT_TRUE(q && *q->next());
  EXPECT_EQ(q->row().column_int64(0), 1);
}

}  // namespace
}  // namespace bx::engine
