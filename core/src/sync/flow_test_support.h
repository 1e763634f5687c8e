// Helpers for the tests of the sync flow and its steps: a store in memory
// whose account is synced with replica "r1", a session run to its end
// against a server played by the test (a function of each request), the
// requests it received, and short builders of answers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/scanner.h"
#include "json/writer.h"
#include "net/test_support.h"
#include "store/op_test_support.h"
#include "store/row_test_support.h"
#include "store/sync_store.h"
#include "sync/apply_page.h"
#include "sync/session.h"
#include "sync/step.h"

namespace bx::sync::testing {

using net::testing::reply;

inline constexpr int64_t kFlowNow = 1'700'000'000'000;

// One request as the server received it.
struct Exchange {
  std::string method;
  std::string path;
  json::Value body;  // null without one
  std::string line() const { return method + " " + path; }
};

inline json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) abort();
  return std::move(*v);
}

// {"op_id": id, "status": status} for each pushed operation.
inline json::Value results_for(const Exchange& e, std::string_view status = "applied") {
  json::Array out;
  if (const json::Value* ops = e.body.find("ops"); ops && ops->is_array())
    for (const json::Value& op : ops->as_array())
      out.push_back(json::Value(json::Object{{"op_id", *op.find("op_id")}, {"status", json::Value(status)}}));
  return json::Value(std::move(out));
}

// A quiet server: every push applied, nothing to pull; a replica "r2"; an
// empty snapshot "tok"; anything else 404.
inline HttpAnswer default_answer(const Exchange& e) {
  if (e.line() == "POST /v2/sync")
    return reply(200, json::to_string(json::Value(json::Object{{"results", results_for(e)},
                                                               {"changes", json::Value::array()},
                                                               {"cursors", json::Value::object()},
                                                               {"has_more", json::Value(false)}})));
  if (e.line() == "POST /v1/replicas") return reply(200, R"({"replica_id":"r2"})");
  if (e.line() == "POST /v2/snapshots") return reply(200, R"({"snapshot_token":"tok","cursors":{}})");
  if (e.method == "GET" && e.path.starts_with("/v2/snapshots/")) return reply(200, R"({"rows":[],"has_more":false})");
  return reply(404, R"({"error":"not_found"})");
}

struct FlowHarness : ::testing::Test {
  store::SharedStore store = store::testing::memory_handle(kFlowNow);
  std::vector<Exchange> log;
  std::function<HttpAnswer(const Exchange&)> server = default_answer;
  std::vector<TextLists> posted;
  bool may_authorise = true;  // the sessions' network state

  // Synced with replica "r1", no settings, nothing pending.
  FlowHarness() {
    set_meta([](store::SyncMeta& m) {
      m.account_state = store::AccountState::Synced;
      m.replica_id = "r1";
    });
  }

  void set_meta(const std::function<void(store::SyncMeta&)>& change) {
    store::SyncMeta m = meta();
    change(m);
    if (!store::store_save_meta(*store, m)) abort();
  }
  store::SyncMeta meta() {
    auto g = store->lock();
    auto m = store::load_sync_meta(g.conn());
    if (!m) abort();
    return std::move(*m);
  }
  void sql(std::string text) {
    auto g = store->lock();
    store::testing::exec_sql(g.conn(), std::move(text));
  }
  void rows(const std::vector<store::Row>& rows) {
    auto g = store->lock();
    store::testing::put_rows(g.conn(), rows);
  }
  void ops(const std::vector<store::Op>& ops) {
    std::vector<store::Statement> st;
    for (const store::Op& op : ops) st.push_back(store::insert_op(op));
    auto g = store->lock();
    if (!store::commit_statements(g.conn(), std::move(st))) abort();
  }
  std::string stored(std::string_view query) {
    auto g = store->lock();
    return store::testing::rows_text(g.conn(), query, "-");
  }
  std::optional<store::Row> row(store::EntityKind kind, std::string_view id) {
    auto g = store->lock();
    return store::testing::stored_row(g.conn(), kind, id);
  }
  // The row is stored and not deleted.
  bool live(store::EntityKind kind, std::string_view id) {
    const std::optional<store::Row> r = row(kind, id);
    return r && !r->deleted_at;
  }

  // Runs a session of the flow to its end, each request answered by
  // `server`.
  SyncOutcome run(FlowFactory flow = sync_flow, SyncReason reason = SyncReason::LocalChange,
                  std::optional<std::string> older = std::nullopt) {
    auto slot = std::make_shared<ExchangeSlot>();
    auto session = std::make_unique<SyncSession>(
        SessionInputs{std::move(older), may_authorise, reason, store::make_sync_store(store, apply_remote_page), slot,
                      kFlowNow},
        std::move(flow));
    SessionPoll p = poll_sync_session(session);
    while (const auto* w = std::get_if<Waiting>(&p)) {
      Exchange e{w->request.method, w->request.path, w->request.body.value_or(json::Value())};
      log.push_back(e);
      if (log.size() > 5000) {  // a flow that never ends
        ADD_FAILURE() << "endless flow, last request " << e.line();
        return SyncOutcome{std::nullopt, "endless", {}, false, false};
      }
      const HttpAnswer a = server(e);
      p = deliver_flow_answer(session, net::HttpResult{net::purpose::Sync{}, net::decode_http_answer(a), false});
    }
    for (TextLists& l : take_posted_lists(*slot)) posted.push_back(std::move(l));
    return std::get<SyncOutcome>(std::move(p));
  }
  // A session running just the step.
  SyncOutcome run_step(std::function<Step<StepStatus>(FlowContext)> step) {
    return run([step](FlowContext cx) { return step_flow(*cx.inputs.slot, step(cx)); });
  }

  // "METHOD path" of each request, from `from` on.
  std::vector<std::string> lines(size_t from = 0) const {
    std::vector<std::string> out;
    for (size_t i = from; i < log.size(); ++i) out.push_back(log[i].line());
    return out;
  }
  std::vector<Exchange> requests(std::string_view line) const {
    std::vector<Exchange> out;
    for (const Exchange& e : log)
      if (e.line() == line) out.push_back(e);
    return out;
  }
  // "op_id:state[:error]" of the log, by " ".
  std::string oplog() {
    std::string out;
    auto g = store->lock();
    const std::vector<store::Op> all = store::read_all_ops(g.conn()).value();
    for (const store::Op& op : all) {
      if (!out.empty()) out += " ";
      out += op.op_id + ":" + std::string(store::op_state_name(op.state));
      if (op.error) out += ":" + *op.error;
    }
    return out;
  }
};

// A pending set of the task's title.
inline store::Op title_edit(std::string op_id, std::string task, std::string title) {
  store::Op o = store::testing::op(std::move(op_id), store::OpKind::Set, "task", std::move(task),
                                   {{"title", json::Value(std::move(title))}});
  o.created_at = kFlowNow;
  o.hlc.clear();
  return o;
}

}  // namespace bx::sync::testing
