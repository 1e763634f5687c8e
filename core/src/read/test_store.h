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
#include "store/handle.h"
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
  // Behind a store handle, for the code that takes the engine's.
  store::SharedStore handle =
      store::make_store_handle("UTC", store::testing::current_memory_store(), hlc::IdGen::from_entropy(kNow));
  store::Connection& c = handle->lock().conn();
  QueryContext ctx{std::string(kToday), kNow, 0, true};

  void run(std::vector<store::Statement> statements) {
    ASSERT_TRUE(store::commit_statements(c, std::move(statements)));
  }

  // One live row; `fields` is a JSON object whose local catalogue columns
  // (a task's created_at) go to the row's local fields.
  static store::Row row(store::EntityKind kind, std::string id, std::string_view fields = "{}") {
    store::Row r;
    r.kind = kind;
    r.id = std::move(id);
    json::Value object = parse(fields);
    for (json::Member& m : object.as_object()) {
      const auto at = store::entity_column_index(kind, m.key);
      const bool local = at && store::entity_columns(kind)[*at].local;
      (local ? r.local : r.fields).set(m.key, std::move(m.value));
    }
    return r;
  }
  void put(store::EntityKind kind, std::string id, std::string_view fields = "{}") {
    run({store::encode_row_upsert(row(kind, std::move(id), fields))});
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
  // Signed in as "me" with the shared list `stream`, which the user edits.
  void signed_in_with_shared(const std::string& stream) {
    store::SyncMeta m = store::default_sync_meta();
    m.account_state = store::AccountState::Synced;
    m.user = store::User{"me", "me@example.com"};
    m.streams[stream] = store::SyncStream{stream, "e1", std::nullopt, true, MemberRole::Editor};
    meta(m);
  }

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

// An unresolved conflict whose losing note text is "lost".
inline void add_note_conflict(TestStore& db, std::string_view id, std::string_view entity, std::string_view entity_id,
                              std::string_view created_at) {
  db.run({store::Statement{"INSERT INTO note_conflicts (id, entity, entity_id, field, loser, created_at) "
                           "VALUES (?1, ?2, ?3, 'note', 'lost', ?4)",
                           {store::SqlValue::text(std::string(id)), store::SqlValue::text(std::string(entity)),
                            store::SqlValue::text(std::string(entity_id)),
                            store::SqlValue::text(std::string(created_at))}}});
}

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
