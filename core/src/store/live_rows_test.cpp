#include "store/live_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/test_support.h"

namespace bx::store {
namespace {

// Two lists' tasks with their steps and Today entries; rows marked † are
// tombstoned. L: t1 "b", t2 "a", t3† ; M: t4 without a position.
// Steps: s1 (t1), s2 (t2), s3 (t3†), s4† (t1), s5 (t4).
// Today: e1 t1 on D1, e2 t3† on D1, e3 t2 on D2, e4† t4 on D1.
class LiveRows : public ::testing::Test {
 protected:
  void SetUp() override {
    constexpr std::string_view gone = "'2024-01-01T00:00:00.000Z'";
    const std::string inserts[] = {
        "INSERT INTO tasks (id, list_id, title, position, deleted_at, extra) VALUES "
        "('t1', 'L', 'one', 'b', NULL, '{}'), ('t2', 'L', 'two', 'a', NULL, '{}'), "
        "('t3', 'L', 'three', 'c', " + std::string(gone) + ", '{\"~local_delete\":{\"id\":\"ev_1\"}}'), "
        "('t4', 'M', 'four', NULL, NULL, '{\"~local_delete\":{\"id\":\"ev_1\"}}'), "
        "('t5', 'M', 'five', NULL, " + std::string(gone) + ", '{\"~local_delete\":{\"id\":\"evx1\"}}')",
        "INSERT INTO steps (id, task_id, title, position, deleted_at) VALUES ('s1', 't1', 'a', 'a', NULL), "
        "('s2', 't2', 'b', 'a', NULL), ('s3', 't3', 'c', 'a', NULL), ('s4', 't1', 'd', 'b', " + std::string(gone) +
            "), ('s5', 't4', 'e', 'a', NULL)",
        "INSERT INTO today_entries (id, task_id, local_date, position, deleted_at) VALUES "
        "('e1', 't1', 'D1', 'a', NULL), ('e2', 't3', 'D1', 'b', NULL), ('e3', 't2', 'D2', 'a', NULL), "
        "('e4', 't4', 'D1', 'c', " + std::string(gone) + ")",
    };
    for (const std::string& sql : inserts) ASSERT_TRUE(c.execute({sql, {}})) << sql;
  }

  static std::string ids(const StoreResult<std::vector<Row>>& rows) {
    if (!rows) return "error: " + rows.error().detail();
    std::string out;
    for (const Row& r : *rows) out += (out.empty() ? "" : ",") + r.id;
    return out;
  }

  Connection c = testing::current_memory_store();
};

TEST_F(LiveRows, RowsByKindIdAndParent) {
  struct Case {
    const char* what;
    StoreResult<std::vector<Row>> rows;
    const char* ids;
  };
  const Case cases[] = {
      {"live tasks", load_live_rows(c, EntityKind::Task), "t1,t2,t4"},
      // No position reads as the empty text, so it comes first.
      {"live tasks by position", load_live_rows(c, EntityKind::Task, RowOrder::PositionId), "t4,t2,t1"},
      {"live tasks of L", load_live_children(c, EntityKind::Task, {RowColumn::ListId, "L"}), "t1,t2"},
      {"live tasks of L by position",
       load_live_children(c, EntityKind::Task, {RowColumn::ListId, "L"}, RowOrder::PositionId), "t2,t1"},
      {"live entries of t1 on D1",
       load_live_children(c, EntityKind::TodayEntry, {RowColumn::LocalDate, "D1"}, {RowColumn::TaskId, "t1"}), "e1"},
      {"tombstoned steps of t1", load_tombstoned_children(c, EntityKind::Step, {RowColumn::TaskId, "t1"}), "s4"},
      {"all steps of t1", load_any_children(c, EntityKind::Step, {RowColumn::TaskId, "t1"}), "s1,s4"},
      {"every task", load_every_row(c, EntityKind::Task), "t1,t2,t3,t4,t5"},
      // The steps of L's live tasks: none of tombstoned t3, not s4 itself.
      {"steps of L's tasks",
       load_live_rows_in(c, EntityKind::Step, RowColumn::TaskId, {EntityKind::Task, RowColumn::Id, RowColumn::ListId},
                         "L"),
       "s1,s2"},
      // Tasks on D1's plan: e2's task is tombstoned, e4 is.
      {"tasks planned on D1",
       load_live_rows_in(c, EntityKind::Task, RowColumn::Id,
                         {EntityKind::TodayEntry, RowColumn::TaskId, RowColumn::LocalDate}, "D1"),
       "t1"},
      {"tombstones naming ev_1", load_tombstones_mentioning(c, EntityKind::Task, "ev_1"), "t3"},
      {"no rows", load_live_children(c, EntityKind::Task, {RowColumn::ListId, "nope"}), ""},
  };
  for (const Case& k : cases) EXPECT_EQ(ids(k.rows), k.ids) << k.what;

  auto count = count_live_rows(c, EntityKind::Task);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3);
}

TEST_F(LiveRows, OneLiveRowById) {
  auto live = load_live_row(c, EntityKind::Task, "t1");
  ASSERT_TRUE(live && *live);
  EXPECT_EQ((**live).fields.find("title")->as_string(), "one");
  for (const char* id : {"t3", "nope", "t1' OR '1'='1"}) {
    auto none = load_live_row(c, EntityKind::Task, id);
    ASSERT_TRUE(none) << id;
    EXPECT_EQ(*none, std::nullopt) << id;
  }
}

TEST_F(LiveRows, ProjectionsAndChildKeys) {
  static const LiveProjection kOrder(EntityKind::Task, "id, title", RowColumn::ListId,
                                     LiveProjection::Order::PositionNullsLast);
  ASSERT_TRUE(c.execute({"INSERT INTO tasks (id, list_id, title) VALUES ('t6', 'L', 'six')", {}}));
  std::string seen;
  ASSERT_TRUE(for_each_live(c, kOrder, "L", [&](const ResultRow& r) {
    seen += std::string(r.column_bytes(0)) + ":" + std::string(r.column_bytes(1)) + " ";
  }));
  EXPECT_EQ(seen, "t2:two t1:one t6:six ");

  std::vector<std::string> keys;
  ASSERT_TRUE(for_each_live_child_key(c, EntityKind::Task, {RowColumn::ListId, "L"}, [&](const ChildKey& k) {
    keys.push_back(std::string(k.id) + "=" + (k.position ? std::string(*k.position) : "none"));
  }));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"t1=b", "t2=a", "t6=none"}));

  // A condition of its own holds beside the live-row condition, which it
  // cannot widen: t3 matches the title but is tombstoned.
  static const LiveProjection kTitled(EntityKind::Task, "id", Condition("title = ?1 OR title = ?2"),
                                      LiveProjection::Order::Storage);
  const SqlValue titles[] = {SqlValue::text("three"), SqlValue::text("four")};
  seen.clear();
  ASSERT_TRUE(for_each_live(c, kTitled, titles, [&](const ResultRow& r) { seen += std::string(r.column_bytes(0)) + " "; }));
  EXPECT_EQ(seen, "t4 ");
}

}  // namespace
}  // namespace bx::store
