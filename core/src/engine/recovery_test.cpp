// The commands of the sync screen that deal with refused changes, through
// the engine: receipts, one commit each, the sync kicked afterwards, and a
// re-download that ignores the back-off.
#include <gtest/gtest.h>

#include "engine/handle.h"
#include "engine/test_support.h"
#include "json/scanner.h"
#include "store/oplog.h"
#include "store/row_test_support.h"
#include "store/sync_meta.h"
#include "store/transaction.h"
#include "sync/step.h"

namespace bx::engine {
namespace {

using store::EntityKind;
using store::OpKind;
using store::testing::make_row;

// Builds an oplog entry already in the Dead state, with `error` as the reason for its refusal.
// `base` holds the field versions the edit was made on and is empty unless given.
store::Op dead_op(std::string id, OpKind kind, std::string entity, std::string entity_id, store::FieldMap fields,
                  std::string error, store::BaseVersions base = {}) {
  store::Op o;
  o.op_id = std::move(id);
  o.kind = kind;
  o.entity = std::move(entity);
  o.entity_id = std::move(entity_id);
  o.fields = std::move(fields);
  o.base = std::move(base);
  o.state = store::OpState::Dead;
  o.error = std::move(error);
  o.created_at = testing::kNoon;
  return o;
}

// Gives each test a synced account, a task T titled "Now" at title version 3, and three dead ops:
// `mine` sets T's title from version 1, `gone` edits a task X that gets no row here, and `shared`
// sets T's note. The helpers take the store lock in their own scope, so it is released before the
// next request runs.
struct Recovery : testing::EngineAtNoon {
  void SetUp() override {
    EngineAtNoon::SetUp();
    // Sessions here wait on their first request; what they send is not the point.
    engine->sync.make_flow = [](sync::FlowContext cx) {
      // The context is passed as a by-value parameter, so the coroutine frame keeps its own copy
      // across the wait. A capture would live in the temporary lambda object, which is gone by the
      // time the session resumes.
      return sync::step_flow(*cx.inputs.slot, [](sync::FlowContext c) -> sync::Step<sync::StepStatus> {
        (void)co_await sync::await_reply(*c.inputs.slot, "POST", "/v2/sync");
        // The reply is ignored, so an answered session ends in success whatever the body holds.
        co_return Ok{};
      }(cx));
    };
    // Runs before the lock below is taken, because state() takes the store lock itself.
    state(store::AccountState::Synced);
    auto g = engine->store->lock();
    store::testing::put_rows(
        g.conn(), {make_row(EntityKind::Task, "T", {{"list_id", json::Value("I")}, {"title", json::Value("Now")}},
                            store::FieldVersions{{"title", {3, ""}}})});
    ASSERT_TRUE(store::commit_statements(
        g.conn(),
        {store::insert_op(dead_op("mine", OpKind::Set, "task", "T", {{"title", json::Value("Mine")}}, "superseded",
                                  {{"title", 1}})),
         store::insert_op(dead_op("gone", OpKind::Set, "task", "X", {{"title", json::Value("Lost")}}, "gone")),
         store::insert_op(dead_op("shared", OpKind::Set, "task", "T", {{"note", json::Value("n")}}, "owner_required"))}));
  }

  // Loads the stored meta and writes it back with two fields replaced, so a resync mark or older
  // tier set earlier in a test survives.
  void state(store::AccountState a) {
    auto g = engine->store->lock();
    store::SyncMeta m = store::load_sync_meta(g.conn()).value();
    m.account_state = a;
    m.replica_id = "r1";
    ASSERT_TRUE(store::commit_statements(g.conn(), store::write_sync_meta(m)));
  }
  store::SyncMeta meta() {
    auto g = engine->store->lock();
    return store::load_sync_meta(g.conn()).value();
  }
  // Gives a query's result as text, with commas between columns and bars between rows, as in
  // `Lost,inbox` and `gone|shared`.
  std::string stored(const char* sql) {
    auto g = engine->store->lock();
    return store::testing::rows_text(g.conn(), sql, "-");
  }
  // Answers the request by the fixed id net-1, so it has to come before anything else in the test
  // that issues an http request.
  void sign_in() {
    dispatch(R"({"type":"secrets_loaded","access":"h.eyJzdWIiOiJ1MSJ9.s","refresh":"r"})");
    // The session it started answers; the scheduler is idle again.
    request(R"({"op":"complete","id":"net-1","answer":{"type":"reply","status":200,"body":"{}"}})");
  }
  json::Value request(const std::string& text) { return json::parse_value(handle_request_json(*engine, text)).value(); }
  json::Value dispatch(const std::string& command) { return request(R"({"op":"dispatch","command":)" + command + "}"); }
  // "ok created" or "kind: message".
  static std::string result(const json::Value& reply) {
    // A failed reply carries `error` at the top level, while a successful one nests `created`
    // under reply and outcome.
    if (const json::Value* e = reply.find("error"))
      return e->find("kind")->as_string() + ": " + e->find("message")->as_string();
    const json::Value* created = reply.find("reply")->find("outcome")->find("created");
    return "ok " + (created->is_string() ? created->as_string() : "null");
  }
};

TEST_F(Recovery, ADiscardIsAnsweredFromItsReceiptWhenSentAgain) {
  const json::Value first = dispatch(R"({"type":"discard_dead","request_id":"q1","op_id":"gone"})");
  EXPECT_EQ(result(first), "ok null");
  EXPECT_NE(testing::changed_words(*first.find("reply")->find("outcome")).find("sync"), std::string::npos);
  // Read between the two sends, so that equality afterwards shows the replay wrote nothing.
  const std::string revisions = stored("SELECT write_rev, local_rev FROM sync_meta");
  const json::Value replayed = dispatch(R"({"type":"discard_dead","request_id":"q1","op_id":"gone"})");
  EXPECT_EQ(result(replayed), "ok null");
  EXPECT_EQ(testing::changed_words(*replayed.find("reply")->find("outcome")), "") << "nothing happens again";
  EXPECT_EQ(stored("SELECT write_rev, local_rev FROM sync_meta"), revisions);
  // A new request id has no receipt, so the command really runs and finds the op already gone.
  EXPECT_EQ(result(dispatch(R"({"type":"discard_dead","request_id":"q2","op_id":"gone"})")),
            "not_found: That change was already handled.");
}

TEST_F(Recovery, ACopyReturnsTheNewTaskAndItsReceiptKeepsIt) {
  const std::string created = result(dispatch(R"({"type":"copy_dead_to_tasks","request_id":"c1","op_id":"gone"})"));
  ASSERT_EQ(created.substr(0, 3), "ok ");
  const std::string id = created.substr(3);
  EXPECT_EQ(stored("SELECT result FROM request_receipts WHERE request_id = 'c1'"), R"({"created":")" + id + "\"}");
  // X has no row, so the title can only come from the dead op's own fields; the copy lands in the
  // inbox list.
  EXPECT_EQ(stored(("SELECT t.title, l.kind FROM tasks t JOIN lists l ON l.id = t.list_id WHERE t.id = '" + id + "'").c_str()),
            "Lost,inbox");
  // The op was used up by the first send, so only the receipt can still supply the same id.
  EXPECT_EQ(result(dispatch(R"({"type":"copy_dead_to_tasks","request_id":"c1","op_id":"gone"})")), created);
  EXPECT_EQ(stored("SELECT count(*) FROM oplog WHERE op_id = 'gone'"), "0");
}

TEST_F(Recovery, PuttingBackOverANewerServerValueWaitsForConfirmation) {
  sign_in();
  for (const char* type : {"use_mine", "send_anyway"}) {
    const std::string cmd = std::string(R"({"type":")") + type + R"(","request_id":")" + type +
                            R"(-1","op_id":"mine","confirmed":false})";
    // The title is at version 3 but the op was based on 1, so both commands stop and report the
    // current title. Neither uses up `mine`, which the confirmed command below still needs.
    EXPECT_EQ(result(dispatch(cmd)), "changed: Now") << type;
  }
  EXPECT_EQ(result(dispatch(R"({"type":"use_mine","request_id":"u2","op_id":"mine","confirmed":true})")), "ok null");
  EXPECT_EQ(stored("SELECT title FROM tasks WHERE id = 'T'"), "Mine");
  // `shared` also targets T and is left out; the single row that remains shows that the dead op
  // was replaced by a pending one.
  EXPECT_EQ(stored("SELECT kind, base, state FROM oplog WHERE entity_id = 'T' AND op_id != 'shared'"),
            R"(set,{"title":3},pending)")
      << "sent again on the server's version, so that it wins";
  EXPECT_TRUE(engine->sync.running) << "the sync was kicked";
  // Confirmation does not help here: an op refused with owner_required cannot be put back.
  EXPECT_EQ(result(dispatch(R"({"type":"use_mine","request_id":"u3","op_id":"shared","confirmed":true})")),
            "invalid: That change can no longer be put back.");
}

TEST_F(Recovery, WhileTheUserStillChoosesAResolutionChangesRowsWithoutLoggingThem) {
  // Replaces the Synced state from SetUp; the same command on a synced account logs a pending op.
  state(store::AccountState::Confirm);
  EXPECT_EQ(result(dispatch(R"({"type":"use_mine","request_id":"u1","op_id":"mine","confirmed":true})")), "ok null");
  EXPECT_EQ(stored("SELECT title FROM tasks WHERE id = 'T'"), "Mine");
  // `mine` is gone and no new op took its place, although the title changed.
  EXPECT_EQ(stored("SELECT op_id FROM oplog ORDER BY seq"), "gone|shared");
}

TEST_F(Recovery, ARedownloadIsRecordedOnlyForASyncedAccountAndStartsAtOnce) {
  sign_in();
  engine->sync.backoff_until = testing::kNoon + 60000;
  state(store::AccountState::Bootstrapping);
  // The command still answers ok in this state, but it sets no resync mark and starts no session.
  EXPECT_EQ(result(dispatch(R"({"type":"redownload","request_id":"r1"})")), "ok null");
  EXPECT_FALSE(meta().resync);
  EXPECT_FALSE(engine->sync.running);

  state(store::AccountState::Synced);
  {
    auto g = engine->store->lock();
    store::SyncMeta m = store::load_sync_meta(g.conn()).value();
    // Stored only so that the re-download can be seen to clear it.
    m.older = store::OlderTier{"old", "p", false};
    ASSERT_TRUE(store::commit_statements(g.conn(), store::write_sync_meta(m)));
  }
  // Uses a new request id, so that no receipt of the first attempt can answer it.
  EXPECT_EQ(result(dispatch(R"({"type":"redownload","request_id":"r2"})")), "ok null");
  EXPECT_TRUE(meta().resync);
  EXPECT_EQ(meta().older, std::nullopt);
  EXPECT_TRUE(engine->sync.running) << "inside the back-off";
}

}  // namespace
}  // namespace bx::engine
