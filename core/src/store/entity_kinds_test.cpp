/*
 * Checks name parsing, both kind orders and the key format against fixed values, including names
 * that must not be recognised.
 */
#include "store/entity_kinds.h"

#include <gtest/gtest.h>

namespace bx::store {
namespace {

TEST(EntityKinds, ParseNames) {
  // Going from kind to name and back shows that each kind has a table row under its catalogue
  // name.
  for (EntityKind k : kEntityKinds) EXPECT_EQ(parse_entity_kind(entity_kind_name(k)), k) << entity_kind_name(k);
  EXPECT_EQ(parse_entity_kind("home_order"), EntityKind::Home);
  EXPECT_EQ(parse_entity_kind("list_notification_prefs"), EntityKind::ListNotificationPref);
  // Near misses: plurals, a capital letter and an empty name must not match.
  for (const char* other : {"tasks", "Task", "", "groups", "setting", "note_conflict"})
    EXPECT_EQ(parse_entity_kind(other), std::nullopt) << other;
}

TEST(EntityKinds, ParentsBeforeChildren) {
  struct Case {
    const char* name;
    int rank;
    int order;
  } cases[] = {
      {"group", 0, 0},          {"list", 1, 1},         {"list_personal", 2, 2}, {"list_notification_pref", 3, 3},
      {"home", 4, -1},          {"label", 5, 4},        {"task", 6, 5},          {"task_personal", 7, 6},
      {"step", 8, 7},           {"link", 9, -1},        {"task_label", 10, 8},   {"today_entry", 11, 9},
      {"attachment", 12, 10},   {"home_order", 13, -1}, {"setting", 13, -1},     {"", 13, -1},
  };
  // The table includes "home_order", which parses as a kind but is ranked like an unknown name.
  for (const Case& c : cases) {
    EXPECT_EQ(entity_sort_rank(c.name), c.rank) << c.name;
    EXPECT_EQ(entity_order(c.name), c.order) << c.name;
  }
}

TEST(EntityKinds, Keys) {
  Row r;
  r.kind = EntityKind::TodayEntry;
  r.id = "e1";
  EXPECT_EQ(row_key(r), "today_entry:e1");
  // A colon inside the id is kept as it is, without escaping.
  EXPECT_EQ(entity_key("task", "t:1"), "task:t:1");
}

}  // namespace
}  // namespace bx::store
