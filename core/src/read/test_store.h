// A store for the read side's tests: rows written through the row codec as
// the domain would store them, settings, device values and sync metadata,
// and the JSON text of a built view.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/scanner.h"
#include "json/writer.h"
#include "protocol/model/view_model.h"
#include "read/build_view.h"
#include "store/codec.h"
#include "store/key_values.h"
#include "store/members_cache.h"
#include "store/sync_meta.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::read::testing {

// Wednesday 2026-06-10, 12:00 UTC.
inline constexpr int64_t kNow = 1781092800000;
inline constexpr std::string_view kToday = "2026-06-10";

inline json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

struct TestStore {
  store::Connection c = store::testing::current_memory_store();
  QueryContext ctx{std::string(kToday), kNow, 0, true};

  void run(std::vector<store::Statement> statements) {
    ASSERT_TRUE(store::commit_statements(c, std::move(statements)));
  }

  // One live row; `fields` is a JSON object whose local catalogue columns
  // (a task's created_at) go to the row's local fields.
  void put(store::EntityKind kind, std::string id, std::string_view fields = "{}") {
    store::Row r;
    r.kind = kind;
    r.id = std::move(id);
    json::Value object = parse(fields);
    for (json::Member& m : object.as_object()) {
      const auto at = store::entity_column_index(kind, m.key);
      const bool local = at && store::entity_columns(kind)[*at].local;
      (local ? r.local : r.fields).set(m.key, std::move(m.value));
    }
    run({store::encode_row_upsert(r)});
  }
  void list(std::string id, std::string_view fields = "{}") { put(store::EntityKind::List, std::move(id), fields); }
  void task(std::string id, std::string_view fields = "{}") { put(store::EntityKind::Task, std::move(id), fields); }
  void today(std::string id, std::string task_id, std::string_view day, std::string_view position = "") {
    std::string f = R"({"task_id":")" + task_id + R"(","local_date":")" + std::string(day) + R"(")";
    if (!position.empty()) f += R"(,"position":")" + std::string(position) + R"(")";
    put(store::EntityKind::TodayEntry, std::move(id), f + "}");
  }
  void setting(std::string_view key, std::string_view value) { run({store::put_setting(key, parse(value))}); }
  void device(std::string_view key, std::string_view value) { run({store::put_device_value(key, parse(value))}); }
  void meta(const store::SyncMeta& m) { run(store::write_sync_meta(m)); }

  ViewModel model(const Query& q, SnapshotCache* cache = nullptr) {
    auto m = build_view(c, ctx, q, cache);
    EXPECT_TRUE(m) << (m ? "" : store::fmt_store_error(m.error()));
    return m ? std::move(*m) : ViewModel{model::Missing{}, nullptr};
  }
  std::string text(const Query& q) {
    json::Writer w;
    write_view_model(w, model(q));
    return w.take();
  }
  json::Value json(const Query& q) { return parse(text(q)); }
};

inline Query query(QueryKind k, std::string id = {}) {
  Query q = Query::of(k);
  if (k == QueryKind::Label) {
    q.label_id = std::move(id);
  } else if (k == QueryKind::ListTaskOrder) {
    q.list_id = std::move(id);
  } else {
    q.id = std::move(id);
  }
  return q;
}

// The ids of the tasks of every section, in order, and of the completed ones.
inline std::vector<std::vector<std::string>> section_ids(const json::Value& m) {
  std::vector<std::vector<std::string>> out;
  for (const json::Value& s : m.find("sections")->as_array()) {
    out.emplace_back();
    for (const json::Value& t : s.find("tasks")->as_array()) out.back().push_back(t.find("id")->as_string());
  }
  return out;
}
inline std::vector<std::string> completed_ids(const json::Value& m) {
  std::vector<std::string> out;
  const json::Value* c = m.find("completed");
  if (c->is_null()) return out;
  for (const json::Value& t : c->find("tasks")->as_array()) out.push_back(t.find("id")->as_string());
  return out;
}

}  // namespace bx::read::testing
