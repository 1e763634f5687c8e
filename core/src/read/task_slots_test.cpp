#include "read/task_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bx::read {
namespace {

TaskRow row_of(std::string id) {
  TaskRow r;
  r.id = std::move(id);
  r.list_id = SharedText("L");
  return r;
}

std::vector<std::string> ids(const TaskSlots& s) {
  std::vector<std::string> out;
  for (const TaskRow& r : s) out.push_back(r.id);
  return out;
}

// Rows are put in place by their places, taken out, and the freed slots
// taken again; a row never moves while it lives, whatever happens around it.
TEST(TaskSlots, RowsStayPutWhileTheOrderMoves) {
  TaskSlots s;
  std::vector<const TaskRow*> at;
  // More rows than one chunk holds, appended in place order.
  for (int i = 0; i < 200; ++i) {
    char position[8];
    std::snprintf(position, sizeof position, "p%03d", i * 2);
    at.push_back(&s.push_back(row_of("t" + std::to_string(i)), {std::string(position), i}));
  }
  const TaskPlace between{"p001", 500};
  const size_t i = s.lower_bound(between);
  EXPECT_EQ(i, 1u);
  s.insert(i, row_of("new"), TaskPlace(between));
  const TaskPlace unplaced{std::nullopt, 600};  // after every placed row
  s.insert(s.lower_bound(unplaced), row_of("last"), TaskPlace(unplaced));
  s.erase(0);

  ASSERT_EQ(s.size(), 201u);
  EXPECT_EQ(s[0].id, "new");
  EXPECT_EQ(s[1].id, "t1");
  EXPECT_EQ(s.place(1).position, "p002");
  EXPECT_EQ(s[200].id, "last");
  for (size_t k = 1; k < 200; ++k) EXPECT_EQ(&s[k], at[k]) << k;  // t1 to t199 where they were
  EXPECT_EQ(std::find_if(s.begin(), s.end(), [](const TaskRow& r) { return r.id == "t7"; }) - s.begin(), 7);

  // The freed slot is taken again before a new chunk.
  const TaskRow* reused = &s.push_back(row_of("again"), {std::nullopt, 700});
  EXPECT_EQ(reused, at[0]);

  TaskSlots moved = std::move(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(&moved[1], at[1]);
  EXPECT_EQ(ids(moved).back(), "again");
}

TEST(TaskSlots, SortsByPlaceWithoutMovingRows) {
  TaskSlots s;
  const TaskRow* b = &s.push_back(row_of("b"), {"2", 1});
  const TaskRow* none = &s.push_back(row_of("none"), {std::nullopt, 2});
  const TaskRow* a = &s.push_back(row_of("a"), {"1", 3});
  s.stable_sort_by_place(place_less);
  EXPECT_EQ(ids(s), (std::vector<std::string>{"a", "b", "none"}));
  EXPECT_EQ(&s[0], a);
  EXPECT_EQ(&s[1], b);
  EXPECT_EQ(&s[2], none);
}

}  // namespace
}  // namespace bx::read
