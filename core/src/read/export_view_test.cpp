/*
 * Fills a test store, runs the export query through it and compares the resulting JSON. One test
 * fixes the exact text for an empty store. The other mixes own, shared and deleted data, so that a
 * wrong filter or order shows up in the sections it compares.
 */
#include "read/export_view.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::read {
namespace {

using json::Value;
using store::EntityKind;

struct ExportView : ::testing::Test {
  testing::TestStore db;
  Value exported() { return db.json(Query::of(QueryKind::Export)); }
  // Collects the ids in array order. The key must be present, as the result of find is
  // dereferenced at once.
  static std::vector<std::string> ids(const Value& m, std::string_view key) {
    std::vector<std::string> out;
    for (const Value& e : m.find(key)->as_array()) out.push_back(e.find("id")->as_string());
    return out;
  }
};

TEST_F(ExportView, EmptyStore) {
  // Comparing text rather than parsed values also fixes the member order and shows that empty
  // sections are written as [].
  EXPECT_EQ(db.text(Query::of(QueryKind::Export)),
            R"({"type":"export","version":1,"exported_at":1781092800000,"groups":[],"lists":[],"labels":[],)"
            R"("tasks":[],"steps":[],"links":[],"attachments":[]})");
}

TEST_F(ExportView, OwnDataOnlyInOrder) {
  store::SyncMeta meta = store::default_sync_meta();
  meta.account_state = AccountState::Synced;
  // The stream entries give the roles: V is held as viewer and must vanish, O is owned and must
  // stay. The inbox list has no stream and stays too.
  meta.streams["V"] = store::SyncStream{"V", "e", std::nullopt, true, MemberRole::Viewer};
  meta.streams["O"] = store::SyncStream{"O", "e", std::nullopt, true, MemberRole::Owner};
  db.meta(meta);
  // Stored before g1 and without a position, so it comes last only if the sort puts rows without
  // one at the end.
  db.put(EntityKind::Group, "g2");
  db.put(EntityKind::Group, "g1", R"({"title":"G","position":"a"})");
  db.list("in", R"({"title":"Inbox","kind":"inbox","position":"p"})");
  db.list("V", R"({"title":"Theirs"})");
  db.list("O", R"({"title":"Mine","group_id":"g1"})");
  db.task("t", R"({"list_id":"in","title":"T","position":"a","due_date":"2026-06-11"})");
  db.task("v", R"({"list_id":"V","title":"V"})");
  // A deleted task in a list that is exported, so the list filter alone would not remove it.
  db.task("x", R"({"list_id":"in","deleted_at":"2026-01-01T00:00:00.000Z"})");
  db.put(EntityKind::Step, "s2", R"({"task_id":"t","title":"two"})");
  db.put(EntityKind::Step, "s1", R"({"task_id":"t","title":"one","position":"a","is_done":true})");
  // The parents of these two steps fail for different reasons: v sits in the viewer list and x is
  // deleted.
  db.put(EntityKind::Step, "sv", R"({"task_id":"v"})");
  db.put(EntityKind::Step, "sx", R"({"task_id":"x"})");
  db.put(EntityKind::Link, "k", R"({"task_id":"t","url":"https://a.example/"})");
  db.put(EntityKind::Link, "kv", R"({"task_id":"v","url":"https://a.example/"})");
  // Three entries, out of order and with the 10th twice, must come out as the 8th and then the
  // 10th.
  db.today("e1", "t", "2026-06-10");
  db.today("e2", "t", "2026-06-08");
  db.today("e3", "t", "2026-06-10");

  const Value m = exported();
  EXPECT_EQ(*m.find("groups"), testing::parse(R"([{"id":"g1","title":"G","position":"a"},{"id":"g2","title":"","position":null}])"));
  // A list with a sync stream takes its group from the user's own row only.
  EXPECT_EQ(*m.find("lists"), testing::parse(R"([{"id":"in","title":"Inbox","kind":"inbox","group_id":null,"theme":null,"position":"p"},)"
                                             R"({"id":"O","title":"Mine","kind":"user","group_id":null,"theme":null,"position":null}])"));
  EXPECT_EQ(*m.find("tasks"),
            testing::parse(R"([{"id":"t","list_id":"in","title":"T","note":"","done":false,"completed_at":null,"starred":false,)"
                           R"("in_today":true,"today_dates":["2026-06-08","2026-06-10"],"due_date":"2026-06-11","start_date":null,)"
                           R"("reminder_at":null,"repeat":null,"label_ids":[],"labels":[],"position":"a","created_at":null}])"));
  EXPECT_EQ(*m.find("steps"), testing::parse(R"([{"id":"s1","task_id":"t","title":"one","done":true,"position":"a"},)"
                                             R"({"id":"s2","task_id":"t","title":"two","done":false,"position":null}])"));
  EXPECT_EQ(ids(m, "links"), std::vector<std::string>{"k"});
}

}  // namespace
}  // namespace bx::read
