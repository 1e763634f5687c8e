/*
 * Checks the list and group commands on a small home screen: two lists outside, and one group
 * between them holding two more. Commands go through the store's `send`, which gives "ok" or the
 * error as text, and the outcome is read back with SQL, including rows that a handler leaves
 * behind on purpose. Shared lists are simulated by giving the user a role, to tell what needs the
 * owner from what a user may arrange alone.
 */
#include "domain/lists/lists.h"

#include <gtest/gtest.h>

#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;
using store::Row;

// The id doubles as the title.
Row list(const char* id, const char* pos, const char* group = nullptr) { return list_row(id, id, pos, group); }

// The home screen X, G (holding A and B), Y.
struct Lists : ::testing::Test {
  TestStore s;
  void SetUp() override {
    s.put({row(EntityKind::Group, "G", {{"title", json::Value("G")}, {"position", json::Value("a1")}}),
           list("X", "a0"), list("A", "a0", "G"), list("B", "a1", "G"), list("Y", "a2")});
  }
  std::string send(const Command& c) { return TestStore::text_of(s.send(c)); }
  // Reads the stored order rows as they are, including one whose group no longer exists.
  std::string home() { return s.query("SELECT id FROM home_order ORDER BY position"); }
  // Looks at the list rows themselves, so a viewer's personal grouping doesn't show up here.
  std::string members(const char* group) {
    return s.query(std::string("SELECT id FROM lists WHERE group_id = '") + group + "' ORDER BY position, id");
  }
};

TEST_F(Lists, RenameTrimsAndRefusesBlankNamesTheInboxAndNonOwners) {
  EXPECT_EQ(send(cmd::RenameList{"r", "X", "  Work  "}), "ok");
  EXPECT_EQ(s.query("SELECT title FROM lists WHERE id = 'X'"), "Work");
  EXPECT_EQ(s.views(), "lists list:X");
  const std::pair<cmd::RenameList, const char*> refused[] = {
      {{"r", "X", " \t "}, "invalid: A list needs a name."},
      {{"r", kInbox, "Box"}, "not_found: That list was deleted."},
      {{"r", "gone", "  "}, "not_found: That list was deleted."},  // the list is checked first
  };
  for (const auto& [c, expected] : refused) EXPECT_EQ(send(c), expected) << c.list_id;
  // The right to edit a shared list isn't enough to rename it.
  s.share("X", "editor");
  EXPECT_EQ(send(cmd::RenameList{"r", "X", "Mine"}), "owner_required: only the list owner can perform this action");
}

TEST_F(Lists, DeleteTakesTheTasksAlongAndRestoreBringsEverythingBack) {
  // Three tasks with one step apiece; with the list itself that makes the seven deleted rows
  // counted below.
  for (const char* t : {"t1", "t2", "t3"})
    s.put({task_row(t, "X", "a0"), row(EntityKind::Step, std::string(t) + "s", {{"task_id", json::Value(t)}})});
  // A task in another list, to show that the deletion stops at its own.
  s.put({task_row("elsewhere", "Y", "a0")});
  s.exec(R"(INSERT INTO settings (id, value) VALUES ('sorts', '[{"list_id":"A","by":"title","reverse":false},)"
         R"({"list_id":"B","by":"due","reverse":false},{"list_id":"X","by":"title","reverse":true}]'))");

  ASSERT_EQ(send(cmd::DeleteList{"r", "X"}), "ok");
  EXPECT_EQ(s.views(), "today list:X settings today important all inbox any_list any_label assigned settings list:X lists today");
  // One time and one undo record for the list, its tasks and their steps.
  EXPECT_EQ(s.query("SELECT count(DISTINCT deleted_at), count(DISTINCT json_extract(extra, '$.\"~local_delete\".id')), "
                    "count(*) FROM (SELECT deleted_at, extra FROM lists WHERE id = 'X' UNION ALL SELECT deleted_at, "
                    "extra FROM tasks WHERE list_id = 'X' UNION ALL SELECT deleted_at, extra FROM steps)"),
            "1,1,7");
  // The task's record names the list as the start of the deletion, not the task itself.
  EXPECT_EQ(s.query("SELECT json_extract(extra, '$.\"~local_delete\".root') FROM tasks WHERE id = 't1'"), "list:X");
  EXPECT_EQ(s.query("SELECT deleted_at FROM tasks WHERE id = 'elsewhere'"), "~");
  // X was the third entry, hence index 2, and its whole entry is kept next to the index.
  EXPECT_EQ(s.query("SELECT json_extract(extra, '$.\"~deleted_sort\"') FROM lists WHERE id = 'X'"),
            R"({"index":2,"value":{"list_id":"X","by":"title","reverse":true}})");
  EXPECT_EQ(s.query("SELECT json_array_length(value) FROM settings WHERE id = 'sorts'"), "2");

  // The clock moves on, so the restore happens at another time than the deletion it undoes.
  s.set_now(kNow + 9999, "2026-06-10");
  ASSERT_EQ(send(cmd::RestoreList{"r", "X"}), "ok");
  // Three counts run together: 5 lists (the inbox and four others), 4 tasks (the three restored
  // and the one elsewhere) and 3 steps.
  EXPECT_EQ(s.query("SELECT (SELECT count(*) FROM lists WHERE deleted_at IS NULL) || (SELECT count(*) FROM tasks "
                    "WHERE deleted_at IS NULL) || (SELECT count(*) FROM steps WHERE deleted_at IS NULL)"),
            "543");
  // The sort is back at its old index, not just somewhere in the setting.
  EXPECT_EQ(s.query("SELECT json_extract(value, '$[2].list_id') FROM settings WHERE id = 'sorts'"), "X");
}

TEST_F(Lists, DeletingAListWithoutASortLeavesTheSortsAlone) {
  s.exec(R"(INSERT INTO settings (id, value) VALUES ('sorts', '[{"list_id":"A","by":"title","reverse":false}]'))");
  ASSERT_EQ(send(cmd::DeleteList{"r", "Y"}), "ok");
  EXPECT_EQ(s.query("SELECT json_extract(extra, '$.\"~deleted_sort\"') FROM lists WHERE id = 'Y'"), "~");
  // No statement was queued, so the setting wasn't rewritten with equal content.
  EXPECT_TRUE(s.last.statements.empty());
  EXPECT_EQ(send(cmd::DeleteList{"r", kInbox}), "not_found: That list was deleted.");
  s.share("X", "editor");
  EXPECT_EQ(send(cmd::DeleteList{"r", "X"}), "owner_required: only the list owner can perform this action");
}

TEST_F(Lists, ThemesAreTheTwelveNamesOrNone) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {" teal ", "teal"}, {"", "~"}, {std::nullopt, "~"}, {"Teal", "invalid: list theme Teal"},
      {" violet", "invalid: list theme violet"},
  };
  // The cases share one list and run in order: "teal" is stored first, so the empty theme after it
  // has something to clear.
  for (const auto& [theme, expected] : cases) {
    const std::string result = send(cmd::SetListTheme{"r", "X", theme});
    EXPECT_EQ(result == "ok" ? s.query("SELECT json_extract(extra, '$.theme') FROM lists WHERE id = 'X'") : result,
              expected);
  }
  // The inbox can't be renamed or deleted but does take a theme.
  EXPECT_EQ(send(cmd::SetListTheme{"r", kInbox, "red"}), "ok");
  EXPECT_EQ(s.views(), std::string("home lists list:") + kInbox);
  EXPECT_EQ(send(cmd::SetListTheme{"r", "gone", "red"}), "not_found: list:gone");
}

TEST_F(Lists, MovingIntoAndOutOfAGroup) {
  ASSERT_EQ(send(cmd::MoveListToGroup{"r", "X", "G"}), "ok");
  EXPECT_EQ(members("G"), "A|B|X");
  EXPECT_EQ(s.views(), "lists");
  // The same move again succeeds with no change recorded and no view marked.
  ASSERT_EQ(send(cmd::MoveListToGroup{"r", "X", "G"}), "ok");
  EXPECT_EQ(s.views(), "");
  EXPECT_TRUE(s.last.changes.empty());

  // Out again, with the empty text as with none: back right after the group.
  ASSERT_EQ(send(cmd::MoveListToGroup{"r", "X", ""}), "ok");
  EXPECT_EQ(home(), "G|X|Y");
  EXPECT_EQ(s.query("SELECT group_id FROM lists WHERE id = 'X'"), "~");
  // The list is already outside, so this second way of asking for no group has nothing to do.
  ASSERT_EQ(send(cmd::MoveListToGroup{"r", "X", std::nullopt}), "ok");
  EXPECT_TRUE(s.last.changes.empty());
  // A space isn't the empty text; it is looked up as a group id.
  EXPECT_EQ(send(cmd::MoveListToGroup{"r", "X", " "}), "not_found: That group was removed.");
  EXPECT_EQ(send(cmd::MoveListToGroup{"r", kInbox, "G"}), "not_found: That list was deleted.");
}

TEST_F(Lists, AViewerArrangesASharedListForThemselvesOnly) {
  s.share("X", "viewer");
  ASSERT_EQ(send(cmd::MoveListToGroup{"r", "X", "G"}), "ok");
  // The viewer's choice lands in a personal row, and the shared list row keeps its null group.
  EXPECT_EQ(s.query("SELECT id, group_id FROM list_personal"), "X,G");
  EXPECT_EQ(s.query("SELECT group_id FROM lists WHERE id = 'X'"), "~");
  // A theme is written to the list row that others share, so a viewer may not set it.
  EXPECT_EQ(send(cmd::SetListTheme{"r", "X", "red"}), "owner_required: only the list owner can perform this action");
}

TEST_F(Lists, UngroupPutsTheListsInTheGroupsPlace) {
  ASSERT_EQ(send(cmd::Ungroup{"r", "G"}), "ok");
  EXPECT_EQ(home(), "X|G|A|B|Y");  // the group's own row stays, passed over by the home order
  EXPECT_EQ(s.query("SELECT count(*) FROM groups"), "0");
  // Neither A nor B may keep pointing at the group that was removed.
  EXPECT_EQ(s.query("SELECT count(*) FROM lists WHERE group_id IS NOT NULL"), "0");
  EXPECT_EQ(send(cmd::Ungroup{"r", "G"}), "not_found: That group was removed.");
}

TEST_F(Lists, GroupsAreAddedAtTheEndAndRenamed) {
  ASSERT_EQ(send(cmd::AddGroup{"r", " Later "}), "ok");
  const std::string id = *s.last.created;
  EXPECT_EQ(s.query("SELECT title FROM groups ORDER BY position"), "G|Later");
  // The new group goes behind Y in the home order, apart from its place among the groups checked
  // above.
  EXPECT_EQ(home(), "X|G|Y|" + id);
  EXPECT_EQ(send(cmd::AddGroup{"r", " "}), "invalid: Name the group first.");
  EXPECT_EQ(send(cmd::RenameGroup{"r", id, " Soon "}), "ok");
  EXPECT_EQ(s.query("SELECT title FROM groups WHERE id = '" + id + "'"), "Soon");
  EXPECT_EQ(send(cmd::RenameGroup{"r", id, ""}), "invalid: A group needs a name.");
}

TEST_F(Lists, CollapsedGroupsAreKeptOnThisDeviceOnce) {
  // A stored value that isn't an array must be replaced, not cause a failure.
  s.exec("INSERT INTO device (key, value) VALUES ('collapsed', '5')");
  // Collapsing twice must leave one entry, and expanding leaves an empty array.
  const std::pair<bool, const char*> steps[] = {{true, R"(["G"])"}, {true, R"(["G"])"}, {false, "[]"}};
  for (const auto& [collapsed, expected] : steps) {
    ASSERT_EQ(send(cmd::SetGroupCollapsed{"r", "G", collapsed}), "ok");
    EXPECT_EQ(s.query("SELECT value FROM device WHERE key = 'collapsed'"), expected);
  }
  EXPECT_TRUE(s.last.changes.empty());
  EXPECT_EQ(send(cmd::SetGroupCollapsed{"r", "nope", true}), "not_found: That group was removed.");
}

TEST_F(Lists, MovingHomeItemsAndListsInsideTheirGroup) {
  // Both lists are in G, so this reorders the group's members.
  ASSERT_EQ(send(cmd::MoveHomeItem{"r", "B", "A"}), "ok");
  EXPECT_EQ(members("G"), "B|A");
  // From X, G, Y, placing Y before X gives Y, X, G; placing G before Y then gives G, Y, X.
  ASSERT_EQ(send(cmd::MoveHomeItem{"r", "Y", "X"}), "ok");
  EXPECT_EQ(home(), "Y|X|G");
  ASSERT_EQ(send(cmd::MoveHomeItem{"r", "G", "Y"}), "ok");
  EXPECT_EQ(home(), "G|Y|X");
  EXPECT_EQ(s.views(), "lists");
  // The inbox is answered like an id that names neither a list nor a group.
  for (const char* id : {"nope", kInbox})
    EXPECT_EQ(send(cmd::MoveHomeItem{"r", id, std::nullopt}), "not_found: That list was deleted.");
}

}  // namespace
}  // namespace bx::domain
