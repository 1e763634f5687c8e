#include "domain/rows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "domain/change_set.h"
#include "domain/orderings.h"
#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;

TEST(ChangeSet, KeepsTheFirstBeforeAndTheLastAfterInTheFirstPlace) {
  ChangeSet set;
  const Row a = task_row("a", "L", "a0", "one");
  record_change(set, a, task_row("a", "L", "a0", "two"));
  record_change(set, std::nullopt, task_row("b", "L", "a1"));
  record_change(set, task_row("a", "L", "a0", "two"), task_row("a", "L", "a0", "three"));
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.entries()[0].before, a);
  EXPECT_EQ(store::json_str(*set.entries()[0].after, "title"), "three");

  record_change(set, task_row("b", "L", "a1"), std::nullopt);
  EXPECT_EQ(find_change(set, EntityKind::Task, "b").state, ChangeLookup::State::Removed);
  EXPECT_FALSE(set.entries()[1].before);  // still the creation's
  EXPECT_EQ(find_change(set, EntityKind::Step, "a").state, ChangeLookup::State::NotInSet);
  EXPECT_EQ(store::json_str(*find_change(set, EntityKind::Task, "a").after, "title"), "three");
}

TEST(Orderings, CompareBytewiseWithAbsentKeysFirst) {
  auto ids_after_sort = [](std::vector<Row> rows, bool (*less)(const Row&, const Row&)) {
    std::stable_sort(rows.begin(), rows.end(), less);
    std::string s;
    for (const Row& r : rows) s += r.id + " ";
    return s;
  };
  Row no_position = task_row("z", "L", "");
  no_position.fields.set("position", json::Value(5));
  EXPECT_EQ(ids_after_sort({task_row("b1", "L", "a0"), task_row("a1", "L", "a0"), task_row("c", "L", "a00"),
                            task_row("d", "L", "Z"), no_position},
                           compare_position_id),
            "z d a1 b1 c ");

  auto list = [](std::string id, std::string kind) { return row(EntityKind::List, id, {{"kind", json::Value(kind)}}); };
  EXPECT_EQ(ids_after_sort({list("1", "list"), list("2", "inbox"), list("3", "Inbox"), list("4", "inbox")},
                           compare_inbox_first),
            "2 4 1 3 ");

  auto done = [](std::string id, const char* at) {
    Row r = task_row(id, "L", "a0");
    if (at) r.fields.set("completed_at", json::Value(at));
    return r;
  };
  EXPECT_EQ(ids_after_sort({done("none", nullptr), done("first", "2026-03-01T10:00:00.000Z"),
                            done("second", "2026-03-02T09:00:00.000Z"), done("tie", "2026-03-01T10:00:00.000Z")},
                           compare_completed_newest_first),
            "second first tie none ");

  auto due = [](std::string id, const char* date, const char* pos) {
    Row r = task_row(id, "L", pos);
    r.fields.set("due_date", json::Value(date));
    return r;
  };
  EXPECT_EQ(ids_after_sort({due("timed", "2026-03-01T18:00", "a0"), due("b", "2026-03-01", "a1"),
                            due("a", "2026-03-01", "a1"), due("c", "2026-03-01", "a0")},
                           compare_due_position_id),
            "c a b timed ");

  std::vector<HomeFallbackItem> home = {{true, row(EntityKind::List, "l1", {{"position", json::Value("a0")}})},
                                        {true, row(EntityKind::List, "l2", {{"position", json::Value("a0")}})},
                                        {false, row(EntityKind::Group, "g", {{"position", json::Value("a0")}})}};
  std::stable_sort(home.begin(), home.end(), compare_position_group_first);
  EXPECT_EQ(home[0].row.id + home[1].row.id + home[2].row.id, "gl1l2");

  std::vector<store::OpChange> ops = {{"task", "t"}, {"step", "s"}, {"list", "l"}, {"setting", "x"}, {"task", "u"}};
  std::stable_sort(ops.begin(), ops.end(), compare_parents_first);
  EXPECT_EQ(ops[0].entity_id + ops[1].entity_id + ops[2].entity_id + ops[3].entity_id + ops[4].entity_id, "ltusx");
}

struct Positions : ::testing::Test {
  TestStore s;
  DomainCtx ctx{s.state, s.clock};
  void tasks(std::initializer_list<std::pair<const char*, const char*>> id_positions) {
    std::vector<Row> rows;
    for (auto [id, pos] : id_positions) rows.push_back(task_row(id, "L", pos));
    s.put(std::move(rows));
  }
};

TEST_F(Positions, EdgesSkipInvalidKeysAndTombstones) {
  tasks({{"a", "a5"}, {"b", "a2"}, {"bad", "zz0"}, {"c", "a7"}});
  s.exec("UPDATE tasks SET deleted_at = 'x' WHERE id = 'c'");
  const std::string bottom = *position_at_edge(ctx, EntityKind::Task, ParentColumn::ListId, "L", false);
  const std::string top = *position_at_edge(ctx, EntityKind::Task, ParentColumn::ListId, "L", true);
  EXPECT_GT(bottom, "a5");
  EXPECT_LT(bottom, "a7");  // the tombstone is not a neighbour
  EXPECT_LT(top, "a2");
  EXPECT_TRUE(position::is_valid_position(top) && position::is_valid_position(bottom));
  // No neighbours at all: the key between nothing and nothing, suffixed.
  EXPECT_EQ(position_at_edge(ctx, EntityKind::Task, ParentColumn::ListId, "empty", false)->substr(0, 2), "a0");
}

TEST_F(Positions, BeforeARowWhoseKeyEqualsItsNeighbourStillSucceeds) {
  // Older data and duplicates give siblings equal keys; a row placed between
  // two of them goes just below the upper one.
  const std::vector<Sibling> siblings = {{"a", "a0"}, {"b", "a1"}, {"c", "a1"}, {"d", "a2"}};
  for (const char* before : {"a", "b", "c", "d"}) {
    const auto key = position_before_row(ctx, siblings, std::string_view(before));
    ASSERT_TRUE(key) << before << ": " << key.error().text;
    const std::string upper = std::find_if(siblings.begin(), siblings.end(), [&](auto& x) { return x.id == before; })->position;
    EXPECT_LT(*key, upper) << before;
  }
  const auto key = position_before_row(ctx, siblings, std::string_view("c"));
  EXPECT_GT(*key, "a0");
  EXPECT_GT(*position_before_row(ctx, siblings, std::nullopt), "a2");
  EXPECT_GT(*position_before_row(ctx, siblings, std::string_view("nobody")), "a2");
}

TEST_F(Positions, ChildPositionsAreTheProjectionOfTheSortedRows) {
  tasks({{"b", "a1"}, {"a", "a1"}, {"c", "a0"}});
  const auto rows = load_child_rows(ctx, EntityKind::Task, ParentColumn::ListId, "L");
  const auto projected = load_child_positions(ctx, EntityKind::Task, ParentColumn::ListId, "L");
  ASSERT_TRUE(rows && projected);
  ASSERT_EQ(projected->size(), 3u);
  const std::vector<Sibling> from_rows = siblings_of(*rows);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*projected)[i].id, from_rows[i].id);
  EXPECT_EQ(from_rows[0].id + from_rows[1].id + from_rows[2].id, "cab");
}

TEST_F(Positions, LoadRowByIdTreatsTombstonesAsMissing) {
  tasks({{"t", "a0"}});
  s.exec("UPDATE tasks SET deleted_at = 'x' WHERE id = 't'");
  EXPECT_EQ(load_row_by_id(ctx, EntityKind::Task, "t").error(), DomainError::not_found("task:t"));
  EXPECT_EQ(load_row_by_id(ctx, EntityKind::Task, "u").error(), DomainError::not_found("task:u"));
}

}  // namespace
}  // namespace bx::domain
