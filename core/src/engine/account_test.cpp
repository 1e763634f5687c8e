// The account flows through the engine: sign-in by e-mail code and in the
// browser, the single use of sign-in answers, sign-in again, sign-out,
// the choice after a sign-in, account deletion, the web session, the
// survey hand-off and the host's own sign-in report.
#include <gtest/gtest.h>

#include "engine/handle.h"
#include "engine/test_support.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "store/key_values.h"
#include "store/test_support.h"
#include "store/sync_meta.h"
#include "store/transaction.h"
#include "sync/flow.h"

namespace bx::engine {
namespace {

constexpr char kSession[] = R"({"user":{"id":"u1","email":"a@example.test"},"access_token":"A1","refresh_token":"R1"})";

// A sync session that ends at once without a request: these tests are about
// the account alone, so the exchange neither sends nor moves the account on.
struct NoExchange : sync::Flow {
  sync::FlowPoll poll() override { return Result<void, sync::SyncError>(Ok{}); }
};

struct AccountFlows : testing::EngineAtNoon {
  void SetUp() override {
    EngineAtNoon::SetUp();
    engine->sync.make_flow = [](sync::FlowContext) { return std::make_unique<NoExchange>(); };
  }
  json::Value request(const std::string& text) { return json::parse_value(handle_request_json(*engine, text)).value(); }
  json::Value dispatch(const std::string& command) { return request(R"({"op":"dispatch","command":)" + command + "}"); }
  json::Value answer(const std::string& id, int status, std::string_view body = "") {
    json::Value a = json::Value::object();
    a.set("type", "reply");
    a.set("status", status);
    a.set("body", std::string(body));
    json::Value r = json::Value::object();
    r.set("op", "complete");
    r.set("id", id);
    r.set("answer", std::move(a));
    return request(json::to_string(r));
  }
  json::Value account() { return *request(R"({"op":"account"})").find("reply")->find("account"); }
  // The last account request's result as "id ok" or "id error[ unsaved]".
  std::string result() {
    const json::Value r = *account().find("reply");
    if (r.is_null()) return "none";
    std::string s = r.find("request_id")->as_string() + " ";
    s += r.find("ok")->as_bool() ? "ok" : r.find("error")->as_string();
    if (const json::Value* u = r.find("unsaved"); !u->is_null()) s += " " + u->as_string();
    return s;
  }

  store::SyncMeta meta() {
    auto guard = engine->store->lock();
    return store::load_sync_meta(guard.conn()).value();
  }
  void set_meta(const std::function<void(store::SyncMeta&)>& change) {
    store::SyncMeta m = meta();
    change(m);
    auto guard = engine->store->lock();
    ASSERT_TRUE(store::commit_statements(guard.conn(), store::write_sync_meta(m)));
  }
  void sql(const std::string& text) {
    auto guard = engine->store->lock();
    ASSERT_TRUE(store::run_in_transaction(guard.conn(), {store::Statement{store::SqlText(text), {}}}));
  }
  std::optional<std::string> device(std::string_view key) {
    auto guard = engine->store->lock();
    auto v = store::get_device_value(guard.conn(), key).value();
    if (!v) return std::nullopt;
    return json::to_string(*v);
  }

  // The reply's effects as "type[ id method path]" words, a quiet sign-out's
  // with its token; an error as its kind and message.
  static std::string effects(const json::Value& reply) {
    if (const json::Value* e = reply.find("error"))
      return "error " + e->find("kind")->as_string() + ": " + e->find("message")->as_string();
    return testing::effect_words(reply, [](const json::Value& e) -> std::string {
      const json::Value* id = e.find("id");
      return id && id->as_string().starts_with("quiet-") ? " " + e.find("auth")->find("token")->as_string() : "";
    });
  }
  static std::string views(const json::Value& reply) { return testing::changed_words(*reply.find("reply")->find("outcome")); }
  // The body of the `http` effect with this id, as its text.
  static std::string body_of(const json::Value& reply, std::string_view id) {
    for (const json::Value& e : reply.find("reply")->find("outcome")->find("effects")->as_array())
      if (const json::Value* i = e.find("id"); i && i->as_string() == id) return e.find("body")->as_string();
    return "(no such request)";
  }

  // The id of the reply's `http` effect to this path.
  static std::string id_of(const json::Value& reply, std::string_view path) {
    for (const json::Value& e : reply.find("reply")->find("outcome")->find("effects")->as_array())
      if (const json::Value* p = e.find("path"); p && p->as_string() == path) return e.find("id")->as_string();
    return "(no request to " + std::string(path) + ")";
  }
  // An e-mail sign-in up to the code check; the check's request id.
  std::string request_and_verify_code(const std::string& verify = R"({"type":"verify_email_code","request_id":"v","code":"1"})") {
    const json::Value sent = dispatch(R"({"type":"request_email_code","request_id":"c","email":"a@example.test"})");
    answer(id_of(sent, "/api/auth/otp"), 200, R"({"challenge_id":"ch1"})");
    return id_of(dispatch(verify), "/api/auth/otp/verify");
  }
  // ... and the answer of the check: the account-state request's id.
  std::string sign_in_by_code(std::string_view session = kSession,
                              const std::string& verify = R"({"type":"verify_email_code","request_id":"v","code":"1"})") {
    return id_of(answer(request_and_verify_code(verify), 200, session), "/v1/account/state");
  }
  void make_synced(const char* user = "u1") {
    set_meta([&](store::SyncMeta& m) {
      m.account_state = store::AccountState::Synced;
      m.user = store::User{user, "a@example.test"};
      m.replica_id = "r1";
      m.last_sync_at = 1;
    });
  }
  void add_task() { dispatch(R"({"type":"add_task","request_id":"t1","title":"Milk"})"); }
};

TEST_F(AccountFlows, ASignInByEMailCode) {
  EXPECT_EQ(effects(dispatch(R"({"type":"request_email_code","request_id":"c0","email":"a@example"})")),
            "error invalid: email");
  json::Value sent = dispatch(R"({"type":"request_email_code","request_id":"c1","email":" a@example.test "})");
  EXPECT_EQ(effects(sent), "http net-1 POST /api/auth/otp");
  EXPECT_EQ(body_of(sent, "net-1"), R"({"email":"a@example.test"})");
  EXPECT_EQ(account().find("busy")->as_string(), "c1");
  EXPECT_EQ(effects(dispatch(R"({"type":"verify_email_code","request_id":"v0","code":"1"})")),
            "error invalid: no code was requested");

  // A success without a challenge could never be checked: a failed step.
  answer("net-1", 200, "{}");
  EXPECT_EQ(result(), "c1 unavailable");
  EXPECT_FALSE(account().find("code_sent")->as_bool());

  dispatch(R"({"type":"request_email_code","request_id":"c2","email":"a@example.test"})");
  EXPECT_EQ(views(answer("net-2", 200, R"({"challenge_id":"ch1"})")), "sync settings");
  EXPECT_EQ(result(), "c2 ok");
  EXPECT_TRUE(account().find("code_sent")->as_bool());
  EXPECT_EQ(device("pending_sign_in"), R"({"challenge":"ch1","oauth":null,"at":)" + std::to_string(testing::kNoon) + "}");

  sent = dispatch(R"({"type":"verify_email_code","request_id":"v1","code":" 123456 "})");
  EXPECT_EQ(body_of(sent, "net-3"), R"({"challenge_id":"ch1","code":"123456","platform":"unknown"})");
  EXPECT_EQ(effects(answer("net-3", 401, R"({"error":"invalid_code"})")), "");
  EXPECT_EQ(result(), "v1 invalid_code");
  EXPECT_TRUE(account().find("code_sent")->as_bool()) << "a wrong code may be tried again";

  dispatch(R"({"type":"verify_email_code","request_id":"v2","code":"654321","platform":"Linux"})");
  EXPECT_EQ(effects(answer("net-4", 200, kSession)),
            "save_secrets | session_established | http net-5 GET /v1/account/state");
  EXPECT_EQ(device("pending_sign_in"), std::nullopt);
  store::SyncMeta m = meta();
  EXPECT_EQ(m.user, (store::User{"u1", "a@example.test"}));
  EXPECT_EQ(m.platform, "linux");
  EXPECT_EQ(m.provider, "email");

  // Nothing local to bring along: the data goes into the account at once.
  answer("net-5", 200, R"({"state":"has_data","counts":{"lists":2,"tasks":5}})");
  EXPECT_EQ(result(), "v2 ok");
  m = meta();
  EXPECT_EQ(m.account_state, store::AccountState::Uploading);
  EXPECT_EQ(m.upload->expected_state, "has_data");
}

TEST_F(AccountFlows, LocalDataWaitsForTheUsersChoice) {
  add_task();
  answer(sign_in_by_code(), 500);  // the state of the account stays unknown; the user still chooses
  EXPECT_EQ(result(), "v ok");
  EXPECT_EQ(meta().account_state, store::AccountState::Confirm);
  EXPECT_EQ(json::to_string(*account().find("account")), "null");

  set_meta([](store::SyncMeta& m) { m.account = store::AccountCounts{"has_data", 2, 5}; });
  EXPECT_EQ(json::to_string(*account().find("account")), R"(["has_data","2","5"])");
  EXPECT_EQ(effects(dispatch(R"({"type":"finish_sign_in","request_id":"f","choice":"Upload"})")), "error invalid: choice");
  dispatch(R"({"type":"finish_sign_in","request_id":"f","choice":"upload","name_suffix":" Laptop "})");
  EXPECT_EQ(result(), "f ok");
  EXPECT_EQ(meta().upload->name_suffix, "Laptop");
  EXPECT_EQ(meta().account_state, store::AccountState::Uploading);
}

TEST_F(AccountFlows, TheChoiceByAccountState) {
  using A = store::AccountState;
  struct Case {
    A state;
    const char* choice;
    const char* result;
    A after;
  } cases[] = {
      {A::Uploading, "cancel", "f busy", A::Uploading},
      {A::ReauthRequired, "upload", "f not_confirming", A::ReauthRequired},
      {A::Anonymous, "upload", "f not_confirming", A::Anonymous},
      {A::Synced, "upload", "f ok", A::Synced},
      {A::Bootstrapping, "upload", "f ok", A::Bootstrapping},
      {A::Confirm, "cancel", "f ok", A::Anonymous},
  };
  for (const Case& c : cases) {
    set_meta([&](store::SyncMeta& m) {
      m.account_state = c.state;
      m.user = store::User{"u1", "e"};
    });
    dispatch(std::string(R"({"type":"finish_sign_in","request_id":"f","choice":")") + c.choice + "\"}");
    EXPECT_EQ(result(), c.result) << store::account_state_name(c.state);
    EXPECT_EQ(meta().account_state, c.after) << store::account_state_name(c.state);
  }
  EXPECT_EQ(meta().user, std::nullopt) << "cancelling detaches the data from the account";
}

// Answers of a cancelled or replaced step are stale: a session they carry
// ends at once, and the account stays as it was.
TEST_F(AccountFlows, StaleAnswersChangeNothing) {
  const std::string verify = request_and_verify_code();
  dispatch(R"({"type":"cancel_sign_in","request_id":"x"})");
  EXPECT_EQ(result(), "x ok");
  EXPECT_FALSE(account().find("code_sent")->as_bool());
  EXPECT_EQ(effects(answer(verify, 200, kSession)), "http quiet-3 POST /api/auth/sign_out A1");
  EXPECT_EQ(result(), "v cancelled");
  EXPECT_FALSE(engine->net.tokens);
  EXPECT_EQ(meta().user, std::nullopt);

  // The account-state answer of a sign-in cancelled meanwhile.
  const std::string state = sign_in_by_code();
  dispatch(R"({"type":"cancel_sign_in","request_id":"x"})");
  answer(state, 200, R"({"state":"empty"})");
  EXPECT_EQ(result(), "v cancelled");
  EXPECT_EQ(meta().account_state, store::AccountState::Anonymous);
  EXPECT_EQ(meta().account, std::nullopt);
}

// A new sign-in given up while its account state was asked: the session it
// opened ends on the server and with the host and the account is signed out
// again, unless a later sign-in's session replaced it meanwhile.
TEST_F(AccountFlows, ASignInGivenUpBeforeItsAccountStateEndsItsSession) {
  const std::string state = sign_in_by_code();
  EXPECT_EQ(meta().user, (store::User{"u1", "a@example.test"}));
  dispatch(R"({"type":"cancel_sign_in","request_id":"x"})");
  const json::Value ended = answer(state, 200, R"({"state":"empty"})");
  EXPECT_EQ(effects(ended), "http net-4 POST /api/auth/sign_out | clear_secrets");
  EXPECT_EQ(result(), "v cancelled");
  EXPECT_FALSE(engine->net.tokens);
  EXPECT_EQ(meta().user, std::nullopt);
  EXPECT_EQ(meta().account_state, store::AccountState::Anonymous);

  const std::string first = sign_in_by_code();
  const std::string second =
      sign_in_by_code(R"({"user":{"id":"u1"},"access_token":"A2","refresh_token":"R2"})",
                      R"({"type":"verify_email_code","request_id":"v2","code":"1"})");
  EXPECT_EQ(effects(answer(first, 200, R"({"state":"empty"})")), "");
  EXPECT_EQ(result(), "v cancelled");
  EXPECT_EQ(engine->net.tokens->access, "A2");
  answer(second, 200, R"({"state":"empty"})");
  EXPECT_EQ(meta().account_state, store::AccountState::Uploading);
}

// A new sign-in whose account state was still asked when the engine closed
// (given up or not) can never finish: the next start signs its account out
// again, and the session the host kept for it ends on the server and with
// the host when the host reports it. A session installed first is not that
// one, and an account the user still chooses for is left to the choice.
struct AccountAcrossRestarts : AccountFlows {
  store::testing::TempDir dir;
  void SetUp() override { reopen(); }
  void reopen() {
    engine.reset();
    EngineOptions o;
    o.db_path = (dir.path() / "db.sqlite").string();
    o.now_ms = testing::kNoon;
    engine = std::move(open_engine(std::move(o)).value().engine);
    engine->sync.make_flow = [](sync::FlowContext) { return std::make_unique<NoExchange>(); };
  }
};

TEST_F(AccountAcrossRestarts, ASignInCutOffBeforeItsAccountStateEndsAtTheNextStart) {
  const char* secrets = R"({"type":"secrets_loaded","access":"A1","refresh":"R1"})";
  for (const bool given_up : {false, true}) {
    sign_in_by_code();
    if (given_up) dispatch(R"({"type":"cancel_sign_in","request_id":"x"})");
    reopen();
    EXPECT_EQ(meta().user, std::nullopt) << given_up;
    EXPECT_EQ(meta().account_state, store::AccountState::Anonymous) << given_up;
    EXPECT_EQ(effects(dispatch(secrets)), "http quiet-1 POST /api/auth/sign_out A1 | clear_secrets") << given_up;
    EXPECT_FALSE(engine->net.tokens) << given_up;
    EXPECT_EQ(effects(dispatch(secrets)), "") << "only the first report is the cut-off session's";
    reopen();
  }

  // In a web session the host keeps its cookie.
  set_meta([](store::SyncMeta& m) { m.user = store::User{"u1", "a@example.test"}; });
  reopen();
  EXPECT_EQ(effects(dispatch(R"({"type":"web_session_loaded","csrf":"C1"})")),
            "http net-1 POST /api/auth/sign_out | clear_secrets");
  EXPECT_FALSE(engine->net.web_session_ready);

  // A sign-in of this run installed its session before the host's report.
  set_meta([](store::SyncMeta& m) { m.user = store::User{"u1", "a@example.test"}; });
  reopen();
  answer(sign_in_by_code(), 200, R"({"state":"empty"})");
  EXPECT_EQ(meta().account_state, store::AccountState::Uploading);
  EXPECT_EQ(effects(dispatch(secrets)), "");
  EXPECT_EQ(engine->net.tokens->access, "A1");

  // Choosing what becomes of the local data survives a restart.
  set_meta([](store::SyncMeta& m) {
    m = store::SyncMeta{};
    m.account_state = store::AccountState::Confirm;
    m.user = store::User{"u1", "a@example.test"};
  });
  reopen();
  EXPECT_EQ(meta().account_state, store::AccountState::Confirm);
  dispatch(secrets);
  EXPECT_EQ(engine->net.tokens->access, "A1");
}

// A token the host could not send back in a header is never installed from
// the host's reports.
TEST_F(AccountFlows, TokensTheHostCouldNotSendAreNeverInstalled) {
  make_synced();
  EXPECT_EQ(effects(dispatch(R"({"type":"secrets_loaded","access":"A\u00e9","refresh":"R0"})")), "clear_secrets");
  EXPECT_FALSE(engine->net.tokens);
  EXPECT_EQ(meta().account_state, store::AccountState::ReauthRequired);
  EXPECT_EQ(effects(dispatch(R"({"type":"signed_in","refresh":"R","access":"A\r\n","user_id":"u1","email":"e",)"
                             R"("account_state":"empty","name_suffix":""})")),
            "error invalid: access");
  EXPECT_FALSE(engine->net.tokens);
  dispatch(R"({"type":"web_session_loaded","csrf":"C\u0000"})");
  EXPECT_FALSE(engine->net.usable());
  dispatch(R"({"type":"web_session_loaded","csrf":"C"})");
  EXPECT_TRUE(engine->net.usable());
}

TEST_F(AccountFlows, ABrowserSignIn) {
  const std::string loopback = "http://127.0.0.1:5000/auth/callback";
  auto start = [&](const char* provider, const std::string& redirect) {
    return dispatch(std::string(R"({"type":"start_oauth","request_id":"s","provider":")") + provider +
                    R"(","redirect_uri":")" + redirect + R"(","platform":"macOS"})");
  };
  auto state_of = [](const json::Value& reply) {
    const std::string path = reply.find("reply")->find("outcome")->find("effects")->as_array()[0].find("path")->as_string();
    const size_t at = path.find("state=") + 6;
    return path.substr(at, path.find('&', at) - at);
  };
  auto finish = [&](const std::string& url) {
    return dispatch(R"({"type":"finish_oauth","request_id":"f","callback_url":")" + url + "\"}");
  };
  EXPECT_EQ(effects(start("Google", loopback)), "error invalid: provider");
  EXPECT_EQ(effects(start("google", "http://localhost:5000/auth/callback")), "error invalid: redirect_uri");
  EXPECT_EQ(effects(finish(loopback + "?code=c")), "error invalid: no sign-in was started");

  const json::Value first = start("google", loopback);
  const std::string path = first.find("reply")->find("outcome")->find("effects")->as_array()[0].find("path")->as_string();
  EXPECT_TRUE(path.starts_with("/auth/google/start?state=")) << path;
  EXPECT_TRUE(path.ends_with("&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fauth%2Fcallback")) << path;
  EXPECT_EQ(state_of(first).size(), 32u);
  EXPECT_EQ(result(), "s ok");
  const std::string second = state_of(start("apple", loopback));
  EXPECT_NE(second, state_of(first));

  // Only the latest sign-in's state, and only at an allowed address.
  finish(loopback + "?code=c&state=" + state_of(first));
  EXPECT_EQ(result(), "f state_mismatch");
  finish("http://127.0.0.1:5000/elsewhere?code=c&state=" + second);
  EXPECT_EQ(result(), "f state_mismatch");
  EXPECT_TRUE(engine->account.pending_oauth);

  const json::Value exchanged = finish(loopback + "?code=c%2B1&state=" + second);
  EXPECT_EQ(effects(exchanged), "http net-1 POST /api/auth/apple/exchange");
  const json::Value body = json::parse_value(body_of(exchanged, "net-1")).value();
  EXPECT_EQ(body.find("code")->as_string(), "c+1");
  EXPECT_EQ(body.find("code_verifier")->as_string().size(), 64u);
  EXPECT_EQ(body.find("platform")->as_string(), "macos");
  EXPECT_EQ(device("pending_sign_in"), std::nullopt);

  start("google", loopback);
  const std::string third = state_of(start("google", loopback));
  finish(loopback + "?error=access_denied&state=" + third);
  EXPECT_EQ(result(), "f cancelled");
  EXPECT_FALSE(engine->account.pending_oauth);
}

TEST_F(AccountFlows, TheSameAccountSigningInAgainRetiresItsReplica) {
  make_synced();
  dispatch(R"({"type":"secrets_loaded","access":"A0","refresh":"R0"})");
  EXPECT_EQ(effects(answer(request_and_verify_code(), 200, kSession)),
            "save_secrets | session_established | http net-3 DELETE /v1/replicas/r1 | "
            "http quiet-4 POST /api/auth/sign_out A0");
  EXPECT_EQ(result(), "v ok");
  const store::SyncMeta m = meta();
  EXPECT_EQ(m.account_state, store::AccountState::Synced);
  EXPECT_EQ(m.replica_id, std::nullopt);
  EXPECT_EQ(engine->net.tokens->access, "A1");
}

TEST_F(AccountFlows, AnotherUsersSignInIsRefused) {
  make_synced("u0");
  dispatch(R"({"type":"secrets_loaded","access":"A0","refresh":"R0"})");
  const store::SyncMeta before = meta();
  EXPECT_EQ(effects(answer(request_and_verify_code(), 200, kSession)), "http quiet-3 POST /api/auth/sign_out A1");
  EXPECT_EQ(result(), "v different_account");
  EXPECT_EQ(meta(), before);
  EXPECT_EQ(engine->net.tokens->access, "A0");
}

// Stored tokens whose access token names another user than the stored
// account are dropped with the host; a subject that cannot be read is no
// other user.
TEST_F(AccountFlows, SecretsOfAnotherUserAreDropped) {
  make_synced("u1");
  const std::string of_u0 = "h.eyJzdWIiOiJ1MCJ9.s";  // {"sub":"u0"}
  EXPECT_EQ(effects(dispatch(R"({"type":"secrets_loaded","access":")" + of_u0 + R"(","refresh":"R0"})")),
            "clear_secrets");
  EXPECT_FALSE(engine->net.tokens);
  store::SyncMeta m = meta();
  EXPECT_EQ(m.account_state, store::AccountState::ReauthRequired);
  EXPECT_EQ(m.last_error, "different_account");

  make_synced("u0");
  dispatch(R"({"type":"secrets_loaded","access":")" + of_u0 + R"(","refresh":"R0"})");
  EXPECT_EQ(engine->net.tokens->access, of_u0);
  make_synced("u1");
  dispatch(R"({"type":"secrets_loaded","access":"opaque","refresh":"R0"})");
  EXPECT_EQ(engine->net.tokens->access, "opaque");
  EXPECT_EQ(meta().account_state, store::AccountState::Synced);
}

TEST_F(AccountFlows, SignOutKeepsUnsentWork) {
  using A = store::AccountState;
  struct Case {
    A state;
    bool upload;
    const char* setup;  // SQL, or nullptr
    const char* result;
  } cases[] = {
      {A::Synced, false, "INSERT INTO oplog (op_id, entity, entity_id, kind, fields, base, hlc, state, tries, created_at) "
                         "VALUES ('o1', 'task', 't', 'set', '{}', '{}', '', 'pending', 0, 0)",
       "o unsaved 1"},
      {A::Synced, false, "INSERT INTO attachments (id, state) VALUES ('a1', 'blocked')", "o unsaved 1"},
      {A::Synced, false, "INSERT INTO attachments (id, state, deleted_at) VALUES ('a1', 'blocked', 'x')", "o ok"},
      {A::Uploading, true, nullptr, "o unsaved 1"},
  };
  for (const Case& c : cases) {
    SetUp();
    set_meta([&](store::SyncMeta& m) {
      m.account_state = c.state;
      m.user = store::User{"u1", "e"};
      if (c.upload) m.upload = store::Upload{};
    });
    if (c.setup) sql(c.setup);
    dispatch(R"({"type":"secrets_loaded","access":"A0","refresh":"R0"})");
    dispatch(R"({"type":"sign_out","request_id":"o"})");
    EXPECT_EQ(result(), c.result) << c.setup;
    const bool refused = std::string_view(c.result) != "o ok";
    EXPECT_EQ(engine->net.tokens.has_value(), refused) << c.setup;
    EXPECT_EQ(meta().account_state, refused ? c.state : A::Anonymous) << c.setup;
  }
  // With force the work is given up.
  dispatch(R"({"type":"sign_out","request_id":"o","force":true})");
  EXPECT_EQ(result(), "o ok");
}

TEST_F(AccountFlows, SignOutWipesAnAccountInUse) {
  make_synced();
  add_task();
  sql("DELETE FROM oplog");
  dispatch(R"({"type":"secrets_loaded","access":"A0","refresh":"R0"})");
  const json::Value out = dispatch(R"({"type":"sign_out","request_id":"o"})");
  EXPECT_EQ(effects(out),
            "http net-1 DELETE /v1/replicas/r1 | http net-2 POST /api/auth/sign_out | clear_secrets | wipe_local | "
            "reconcile_reminders | update_badge");
  EXPECT_NE(views(out).find("settings"), std::string::npos);
  EXPECT_EQ(result(), "o ok");
  EXPECT_FALSE(engine->net.tokens);
  auto guard = engine->store->lock();
  auto q = guard.conn().query("SELECT count(*) FROM tasks");
  ASSERT_TRUE(q && *q->next());
  EXPECT_EQ(q->row().column_int64(0), 0);
}

// A sign-out whose wipe fails still ends the session: the requests to the
// server and the host's order to drop the tokens go out with the next reply,
// so no restart installs the tokens again.
TEST_F(AccountFlows, AFailedWipeStillEndsTheSession) {
  make_synced();
  dispatch(R"({"type":"secrets_loaded","access":"A0","refresh":"R0"})");
  sql("ALTER TABLE tasks RENAME TO away");
  EXPECT_EQ(effects(dispatch(R"({"type":"sign_out","request_id":"o"})")).substr(0, 12), "error store:");
  sql("ALTER TABLE away RENAME TO tasks");
  EXPECT_FALSE(engine->net.tokens);
  EXPECT_EQ(effects(dispatch(R"({"type":"background"})")),
            "http net-1 DELETE /v1/replicas/r1 | http net-2 POST /api/auth/sign_out | clear_secrets");
  EXPECT_EQ(meta().account_state, store::AccountState::Synced) << "the data stays until a sign-out wipes it";
  dispatch(R"({"type":"sign_out","request_id":"o"})");
  EXPECT_EQ(result(), "o ok");
  EXPECT_EQ(meta().account_state, store::AccountState::Anonymous);
}

TEST_F(AccountFlows, SignOutWithoutAnAccount) {
  EXPECT_EQ(effects(dispatch(R"({"type":"sign_out"})")), "clear_secrets");
  EXPECT_EQ(result(), " ok");
}

TEST_F(AccountFlows, DeletingTheAccountKeepsTheDataDetached) {
  EXPECT_EQ(effects(dispatch(R"({"type":"delete_account","request_id":"d"})")), "");
  EXPECT_EQ(result(), "d signed_out");

  add_task();
  make_synced();
  dispatch(R"({"type":"secrets_loaded","access":"A0","refresh":"R0"})");
  EXPECT_EQ(effects(dispatch(R"({"type":"delete_account","request_id":"d"})")), "http net-1 DELETE /api/account");
  answer("net-1", 403, R"({"error":"reauth_required"})");
  EXPECT_EQ(result(), "d reauth_required");

  // The step-up sign-in repeats the deletion under the same id; the cancel
  // that usually follows a sign-in sheet leaves its result alone.
  const std::string verify =
      request_and_verify_code(R"({"type":"verify_email_code","request_id":"v","code":"1","step_up":true})");
  EXPECT_EQ(effects(answer(verify, 200, kSession)),
            "save_secrets | session_established | http net-4 DELETE /v1/replicas/r1 | "
            "http quiet-5 POST /api/auth/sign_out A0 | http net-6 DELETE /api/account");
  EXPECT_EQ(account().find("busy")->as_string(), "d");
  EXPECT_EQ(effects(answer("net-6", 204)), "clear_secrets");
  EXPECT_EQ(result(), "d ok");
  dispatch(R"({"type":"cancel_sign_in","request_id":"x"})");
  EXPECT_EQ(result(), "d ok");

  EXPECT_EQ(meta(), store::default_sync_meta());
  EXPECT_FALSE(engine->net.tokens);
  auto guard = engine->store->lock();
  auto q = guard.conn().query("SELECT count(*) FROM tasks");
  ASSERT_TRUE(q && *q->next());
  EXPECT_EQ(q->row().column_int64(0), 1);
}

// Ending a session, and starting one, names what the account's views show
// of it: the sharing screen of a shared list that came back by download,
// the import card (whether signed in, and a finished import it lists), the
// sync and settings screens.
TEST_F(AccountFlows, EndingAndStartingASessionNamesTheAccountsViews) {
  auto has = [](const json::Value& reply, const std::string& words) {
    const std::string named = " " + views(reply) + " ";
    for (size_t at = 0; at < words.size();) {
      const size_t end = std::min(words.find(' ', at), words.size());
      if (named.find(" " + words.substr(at, end - at) + " ") == std::string::npos)
        return ::testing::AssertionFailure() << words.substr(at, end - at) << " is not named in" << named;
      at = end + 1;
    }
    return ::testing::AssertionSuccess();
  };
  auto shared_and_imported = [&] {
    const std::string list = dispatch(R"({"type":"add_list","request_id":"l","title":"L"})")
                                 .find("reply")->find("outcome")->find("created")->as_string();
    make_synced();
    set_meta([&](store::SyncMeta& m) {
      m.streams[list] = store::SyncStream{list, "1", std::nullopt, true, MemberRole::Editor};
    });
    sql("DELETE FROM oplog");
    sql("INSERT INTO list_members_cache (list_id, user_id, display_name, role, joined_at) VALUES ('" + list +
        "', 'u2', 'Two', 'owner', '2020')");
    sql(R"(INSERT INTO device (key, value) VALUES ('import', '{"v":2,"job_id":"j","job":{"id":"j","state":"done"}}'))");
    dispatch(R"({"type":"secrets_loaded","access":"A0","refresh":"R0"})");
    return list;
  };

  std::string list = shared_and_imported();
  EXPECT_TRUE(has(dispatch(R"({"type":"sign_out","request_id":"o"})"), "list_sharing:" + list + " import"));

  EXPECT_TRUE(has(answer(request_and_verify_code(), 200, kSession), "sync settings"));
  EXPECT_TRUE(has(answer("net-5", 200, R"({"state":"empty"})"), "import"));
  EXPECT_EQ(meta().account_state, store::AccountState::Uploading);

  list = shared_and_imported();
  const json::Value sent = dispatch(R"({"type":"delete_account","request_id":"d"})");
  EXPECT_TRUE(has(answer(id_of(sent, "/api/account"), 204), "list_sharing:" + list + " import"));
}

TEST_F(AccountFlows, AWebSession) {
  make_synced();
  dispatch(R"({"type":"secrets_loaded","access":"A0","refresh":"R0"})");
  dispatch(R"({"type":"exchange_web_session","request_id":"w","refresh_token":"R0"})");
  EXPECT_EQ(effects(answer("net-1", 200, R"({"user":{"id":"u1"},"csrf_token":"C1"})")),
            "session_established | clear_secrets");
  EXPECT_EQ(result(), "w ok");
  EXPECT_EQ(account().find("mode")->as_string(), "cookie");
  EXPECT_EQ(meta().account_state, store::AccountState::Synced) << "the local data stays";
  EXPECT_EQ(engine->net.csrf, "C1");

  dispatch(R"({"type":"exchange_web_session","request_id":"w2","refresh_token":"R0"})");
  answer("net-2", 200, R"({"user":{"id":"u2"},"csrf_token":"C2"})");
  EXPECT_EQ(result(), "w2 different_account");
  EXPECT_EQ(engine->net.csrf, "C1");

  // The host's reports: an older session's is ignored; an expired one ends
  // the session.
  dispatch(R"({"type":"web_session_loaded","session_epoch":0,"expired":true})");
  EXPECT_TRUE(engine->net.web_session_ready);
  dispatch(R"({"type":"web_session_loaded","session_epoch":1,"expired":true})");
  EXPECT_FALSE(engine->net.web_session_ready);
  const store::SyncMeta m = meta();
  EXPECT_EQ(m.account_state, store::AccountState::ReauthRequired);
  EXPECT_EQ(m.last_error, std::nullopt);
  dispatch(R"({"type":"web_session_loaded","csrf":"C3","user_id":"u1"})");
  EXPECT_TRUE(engine->net.usable());
}

TEST_F(AccountFlows, TheSurveyIsHandedOverOnce) {
  const std::string session = R"({"user":{"id":"u1"},"access_token":"A1","refresh_token":"R1","survey_pending":true})";
  const json::Value chosen =
      answer(sign_in_by_code(session, R"({"type":"verify_email_code","request_id":"v","code":"1","platform":"ipados"})"),
             200, "{}");
  const std::string handoff = id_of(chosen, "/api/survey/handoff");
  EXPECT_EQ(body_of(chosen, handoff), R"({"client":"ios","entry":"normal"})");
  EXPECT_EQ(effects(answer(handoff, 200, R"({"code":")" + std::string(43, 'x') + "\"}")),
            "open_survey /survey/start?code=" + std::string(43, 'x'));

  // A share-link join to come goes first.
  dispatch(R"({"type":"sign_out","force":true})");
  set_meta([](store::SyncMeta& m) { m.pending_join_token = "tok"; });
  // The sign-in resumes the join (its preview goes out); the hand-off waits.
  EXPECT_EQ(effects(answer(sign_in_by_code(session), 200, "{}")).find("/api/survey"), std::string::npos);
  EXPECT_TRUE(engine->account.survey_deferred);

  // A web session opens the page itself.
  engine->account.survey_deferred = false;
  set_meta([](store::SyncMeta& m) { m = store::default_sync_meta(); });
  answer(id_of(dispatch(R"({"type":"exchange_web_session","request_id":"w","refresh_token":"R"})"), "/api/auth/web_session"),
         200, R"({"user":{"id":"u1"},"csrf_token":"C"})");
  EXPECT_EQ(effects(answer(sign_in_by_code(R"({"user":{"id":"u1"},"csrf_token":"C","survey_pending":true})"), 200, "{}")),
            "open_survey /survey?entry=normal");
}

TEST(SurveyClients, ByPlatform) {
  for (auto [platform, client] : {std::pair{"ios", "ios"}, {"ipados", "ios"}, {"android", "android"}, {"macos", "desktop"},
                                  {"linux", "desktop"}, {"windows", "desktop"}, {"desktop", "desktop"}, {"unknown", "web"}})
    EXPECT_EQ(account::survey_client(platform), client);
}

TEST_F(AccountFlows, TheHostsOwnSignIn) {
  const std::string signed_in =
      R"({"type":"signed_in","access":"A1","refresh":"R1","user_id":"u1","email":"a@example.test",)"
      R"("account_state":"empty","name_suffix":""})";
  make_synced("u0");
  EXPECT_EQ(effects(dispatch(signed_in)), "error invalid: different_account");
  EXPECT_FALSE(engine->net.tokens);

  set_meta([](store::SyncMeta& m) { m = store::default_sync_meta(); });
  EXPECT_EQ(effects(dispatch(signed_in)).substr(0, 12), "save_secrets");
  const store::SyncMeta m = meta();
  EXPECT_EQ(m.account_state, store::AccountState::Uploading);
  EXPECT_EQ(m.upload->name_suffix, "Device");
  EXPECT_EQ(m.account, (store::AccountCounts{"empty", 0, 0}));
}

// Tokens handed over by a request that then failed reach the host with the
// next reply, so a restart still finds them.
TEST_F(AccountFlows, TokensOfAFailedRequestAreHandedOverAgain) {
  sql("ALTER TABLE oplog RENAME TO away");
  EXPECT_EQ(effects(dispatch(R"({"type":"signed_in","access":"A1","refresh":"R1","user_id":"u1","email":"e",)"
                             R"("account_state":"empty","name_suffix":""})"))
                .substr(0, 12),
            "error store:");
  sql("ALTER TABLE away RENAME TO oplog");
  EXPECT_EQ(effects(dispatch(R"({"type":"background"})")), "save_secrets");
}

}  // namespace
}  // namespace bx::engine
