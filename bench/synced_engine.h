// A signed-in engine over a database file for the sync benchmarks, whose
// sync requests the benchmark answers itself as the server would: pushed
// operations applied with their versions, the cursor moved, and the remote
// changes it is handed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/handle.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "open_engine.h"
#include "store/sync_meta.h"
#include "store/transaction.h"
#include "task_store.h"

namespace bx::bench {

inline json::Value request(engine::Engine& e, const std::string& text) {
  auto reply = json::parse_value(engine::handle_request_json(e, text));
  if (!reply || !reply->find("reply")) {
    std::fprintf(stderr, "request failed: %s\n", text.substr(0, 200).c_str());
    std::abort();
  }
  return std::move(*reply);
}

struct SyncedEngine {
  std::unique_ptr<engine::Engine> e;
  std::vector<std::pair<std::string, json::Value>> out;  // sync requests waiting: id, body
  int64_t cursor = 0;

  json::Value call(const std::string& text) {
    json::Value reply = request(*e, text);
    const json::Value* effects = reply.find("reply")->find("outcome");
    effects = effects ? effects->find("effects") : nullptr;
    if (effects && effects->is_array())
      for (const json::Value& fx : effects->as_array())
        if (const json::Value* p = fx.find("path"); p && p->as_string() == "/v2/sync")
          out.emplace_back(fx.find("id")->as_string(), json::parse_value(fx.find("body")->as_string()).value());
    return reply;
  }
  void dispatch(const std::string& command) { call(R"({"op":"dispatch","command":)" + command + "}"); }

  // Answers the oldest sync request out with `changes`, more to come when
  // `has_more`.
  void answer_one(json::Array changes = {}, bool has_more = false) {
    if (out.empty()) {
      std::fprintf(stderr, "no sync request to answer\n");
      std::abort();
    }
    auto [id, body] = std::move(out.front());
    out.erase(out.begin());
    json::Array results;
    if (const json::Value* ops = body.find("ops"); ops && ops->is_array())
      for (const json::Value& op : ops->as_array()) {
        json::Object versions;
        if (const json::Value* fields = op.find("fields"); fields && fields->is_object())
          for (const json::Member& f : fields->as_object()) versions.push_back({f.key, json::Value(1)});
        results.push_back(json::Value(json::Object{{"op_id", *op.find("op_id")}, {"status", json::Value("applied")},
                                                   {"field_versions", json::Value(std::move(versions))}}));
      }
    const json::Value answer(json::Object{{"results", json::Value(std::move(results))},
                                          {"changes", json::Value(std::move(changes))},
                                          {"cursors", json::Value(json::Object{{"u1", json::Value(++cursor)}})},
                                          {"has_more", json::Value(has_more)}});
    call(R"({"op":"complete","id":")" + id + R"(","answer":["reply",200,)" +
         json::to_string(json::Value(json::to_string(answer))) + ",null]}");
  }
  // Answers every sync request out with no remote changes.
  void answer_all() {
    while (!out.empty()) answer_one();
  }
  void exchange() {
    dispatch(R"({"type":"sync_now"})");
    answer_all();
  }
};

// The engine over the store at `path`, signed in and synced; its first
// session, which publishes what the server has not seen, answered.
inline SyncedEngine open_synced(const std::string& path) {
  SyncedEngine s{open_engine_at(path, kNow)};
  {
    auto guard = s.e->store->lock();
    store::SyncMeta m = store::load_sync_meta(guard.conn()).value();
    m.account_state = store::AccountState::Synced;
    m.replica_id = "bench-replica";
    m.user = store::User{"u1", "bench@example.test"};
    if (!store::commit_statements(guard.conn(), store::write_sync_meta(m))) std::abort();
  }
  s.dispatch(R"({"type":"secrets_loaded","access":"h.eyJzdWIiOiJ1MSJ9.s","refresh":"r"})");
  s.answer_all();
  return s;
}

}  // namespace bx::bench
