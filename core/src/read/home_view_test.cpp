/*
 * Checks the sidebar JSON produced by the home query for stores filled by each test. The fixture
 * adds an inbox list first, which shows up as a smart list and as inbox_id but not among the rows.
 * One test fixes the full text, the other two look at how settings, counts and sharing change the
 * smart lists.
 */
#include "read/home_view.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::read {
namespace {

using store::EntityKind;

struct HomeView : ::testing::Test {
  testing::TestStore db;
  void SetUp() override { db.list("in", R"({"title":"Inbox","kind":"inbox"})"); }
  json::Value home() { return db.json(Query::of(QueryKind::Home)); }
  // Flattens the smart lists to text such as "today=1 inbox=1 ". Each entry ends with a space, so
  // expected strings need the trailing one.
  static std::string smart(const json::Value& m) {
    std::string out;
    for (const json::Value& e : m.find("smart")->as_array())
      out += e.find("list")->find("type")->as_string() + "=" + std::to_string(e.find("count")->as_uint()) + " ";
    return out;
  }
};

TEST_F(HomeView, GroupsListsAndCounts) {
  db.put(EntityKind::Group, "G1", R"({"title":"Work","position":"a"})");
  db.put(EntityKind::Group, "G2", R"({"title":"Empty","position":"b"})");
  db.put(EntityKind::Group, "G3", R"({"title":"Shut","position":"c"})");
  db.list("L1", R"({"title":"Plans","group_id":"G1","theme":"teal"})");
  db.list("L2", R"({"title":"Log","kind":"decisions","position":"z"})");
  db.list("L3", R"({"title":"Hidden","group_id":"G3"})");
  // Collapses G3 alone. Its list L3 must still appear, with shown false and index 1, between L1 at
  // 0 and L2 at 2.
  db.device("collapsed", R"(["G3"])");
  db.task("t1", R"({"list_id":"L1"})");
  // A finished task in L1 that also carries the label. Both the list and the label must still
  // count 1, since only open tasks are counted.
  db.task("t2", R"({"list_id":"L1","is_done":true})");
  db.task("t3", R"({"list_id":"L3"})");
  db.put(EntityKind::Label, "lab", R"({"name":"Home"})");
  db.put(EntityKind::TaskLabel, "tl1", R"({"task_id":"t1","label_id":"lab"})");
  db.put(EntityKind::TaskLabel, "tl2", R"({"task_id":"t2","label_id":"lab"})");
  // The count of a group row is its number of lists: 1 for G1 and G3, 0 for G2, which is open and
  // so is marked as an empty group.
  EXPECT_EQ(db.text(Query::of(QueryKind::Home)),
            R"({"type":"home","smart":[{"list":{"type":"today"},"count":0},{"list":{"type":"important"},"count":0},)"
            R"({"list":{"type":"planned"},"count":0},{"list":{"type":"inbox"},"count":0}],"rows":[)"
            R"({"kind":{"type":"group"},"id":"G1","title":"Work","group_id":null,"collapsed":false,"shown":true,"count":1,"empty_group":false,"log":false,"theme":null,"index":0,"shared":false},)"
            R"({"kind":{"type":"list"},"id":"L1","title":"Plans","group_id":"G1","collapsed":false,"shown":true,"count":1,"empty_group":false,"log":false,"theme":"teal","index":0,"shared":false},)"
            R"({"kind":{"type":"group"},"id":"G2","title":"Empty","group_id":null,"collapsed":false,"shown":true,"count":0,"empty_group":true,"log":false,"theme":null,"index":1,"shared":false},)"
            R"({"kind":{"type":"group"},"id":"G3","title":"Shut","group_id":null,"collapsed":true,"shown":true,"count":1,"empty_group":false,"log":false,"theme":null,"index":2,"shared":false},)"
            R"({"kind":{"type":"list"},"id":"L3","title":"Hidden","group_id":"G3","collapsed":true,"shown":false,"count":1,"empty_group":false,"log":false,"theme":null,"index":1,"shared":false},)"
            R"({"kind":{"type":"list"},"id":"L2","title":"Log","group_id":null,"collapsed":false,"shown":true,"count":0,"empty_group":false,"log":true,"theme":null,"index":2,"shared":false}],)"
            R"("labels":[{"id":"lab","name":"Home","color":null,"count":1}],"inbox_id":"in"})");
}

TEST_F(HomeView, SmartListsFollowTheSettings) {
  db.task("star", R"({"list_id":"in","is_starred":true})");
  db.task("done", R"({"list_id":"in","is_done":true})");
  db.today("e", "star", "2026-06-10");
  // The finished task adds nothing to the inbox count, and planned stays visible at 0 because
  // automatic hiding is not on yet.
  EXPECT_EQ(smart(home()), "today=1 important=1 planned=0 inbox=1 ");

  // One switch is a synced setting and the other a device setting, so both sources are exercised.
  db.setting("show_important", "false");
  db.device("smart_completed", "true");
  EXPECT_EQ(smart(home()), "today=1 planned=0 completed=1 inbox=1 ");

  // Empty lists that may hide do; today and inbox stay.
  db.device("auto_hide_empty_smart_lists", "true");
  db.setting("show_important", "true");
  // Writes the same task again as done and without its star. Today, important and inbox all drop
  // to 0 and completed rises to 2; important is enabled again but hides because it is empty.
  db.task("star", R"({"list_id":"in","is_starred":false,"is_done":true})");
  EXPECT_EQ(smart(home()), "today=0 completed=2 inbox=0 ");
}

TEST_F(HomeView, AssignedOnlyWithASharedList) {
  db.signed_in_with_shared("S");
  db.list("S", R"({"title":"Shared"})");
  db.task("mine", R"({"list_id":"S","assignee_user_id":"me"})");
  // Assigned to someone else, so it must not raise the assigned count above 1.
  db.task("theirs", R"({"list_id":"S","assignee_user_id":"you"})");
  const json::Value m = home();
  // The space after the number keeps a count such as 10 from matching. The whole text is printed
  // on failure.
  EXPECT_NE(smart(m).find("assigned=1 "), std::string::npos) << smart(m);
  // The first row is the shared list, because the inbox gets none. The reference points into m,
  // which is why m is kept in a variable.
  const json::Value& row = m.find("rows")->as_array()[0];
  EXPECT_TRUE(row.find("shared")->as_bool());
  EXPECT_EQ(row.find("role")->as_string(), "editor");
}

}  // namespace
}  // namespace bx::read
