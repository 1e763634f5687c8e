/*
 * Tests the home order, list placement and the access rules that decide whose row is written. The
 * fixture seeds one group and five lists; tests run domain calls through `s.run`, then read the
 * tables with SQL. In query results `|` parts rows, `,` parts columns and `~` is a null.
 */
#include "domain/placement/placement.h"

#include <gtest/gtest.h>

#include "domain/access.h"
#include "domain/lists/lists.h"
#include "domain/rows.h"
#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;
using store::Row;

Row grouped_list(const char* id, const char* pos, json::Value group = json::Value()) {
  return row(EntityKind::List, id, {{"title", json::Value(id)}, {"kind", json::Value("user")},
                                    {"group_id", std::move(group)}, {"position", json::Value(pos)}});
}

// Inside this namespace the fixture's name hides the domain's `Placement`.
struct Placement : ::testing::Test {
  TestStore s;
  void SetUp() override {
    // `g1`, `l1` and `l2` make up the home screen. The other three lists carry a group text and
    // stay off it, even `dead-group`, whose group was not created.
    s.put({row(EntityKind::Group, "g1", {{"title", json::Value("G")}, {"position", json::Value("a1")}}),
           grouped_list("l1", "a1"), grouped_list("l2", "a0"), grouped_list("in-g1", "a0", "g1"), grouped_list("empty-group", "a0", ""),
           grouped_list("dead-group", "a0", "gone")});
  }
  std::string home() { return s.query("SELECT id FROM home_order ORDER BY position"); }
};

TEST_F(Placement, TheFirstReadGivesEveryHomeItemARowInItsOwnOrder) {
  // Nothing is placed here: the rows come from the read alone, which records them in the change
  // set.
  ASSERT_TRUE(s.run([](DomainCtx& ctx, DomainOutcome& o) -> Status { return load_home_items(ctx, o.changes).ok() ? Status{} : err(DomainError{}); }));
  EXPECT_EQ(home(), "l2|g1|l1");  // a group before a list at the same position
  EXPECT_EQ(s.query("SELECT kind FROM home_order ORDER BY position"), "list|group|list");
}

TEST_F(Placement, PlacingBeforeItselfOrAnUnknownItemGoesToTheEnd) {
  auto place = [&](const char* id, std::optional<std::string_view> before) {
    return s.run([&](DomainCtx& ctx, DomainOutcome& o) { return place_in_home_order(ctx, o, id, "list", before); });
  };
  // The read first orders the items `l2`, `g1`, `l1`. Then `l2` is taken out and, as its own
  // anchor, is not found, so it goes last.
  ASSERT_TRUE(place("l2", std::string_view("l2")));
  EXPECT_EQ(home(), "g1|l1|l2");
  ASSERT_TRUE(place("l2", std::string_view("g1")));
  EXPECT_EQ(home(), "l2|g1|l1");
  // An unknown anchor also means the end, where `l1` already stands, so the order is unchanged.
  ASSERT_TRUE(place("l1", std::string_view("nobody")));
  EXPECT_EQ(home(), "l2|g1|l1");
  EXPECT_EQ(s.views(), "lists");
}

TEST_F(Placement, ASharedListIsArrangedInTheUsersOwnRow) {
  s.share("l1", "viewer");
  ASSERT_TRUE(s.run([&](DomainCtx& ctx, DomainOutcome& o) -> Status {
    BX_LET(const Row l1, load_row_by_id(ctx, EntityKind::List, "l1"));
    return set_list_placement(ctx, o.changes, l1, {GroupChange::Kind::Set, "g1"}, std::string("a5"));
  }));
  // The new personal row takes the list's id, and the list's own row below keeps its null group
  // and "a1".
  EXPECT_EQ(s.query("SELECT id, list_id, group_id, position FROM list_personal"), "l1,l1,g1,a5");
  EXPECT_EQ(s.query("SELECT group_id, position FROM lists WHERE id = 'l1'"), "~,a1");
  // A new context and an empty change set make this read the stored rows. `in-g1` at "a0" comes
  // before `l1`, whose personal position is "a5".
  DomainCtx ctx(s.state, s.clock);
  const auto members = load_group_lists(ctx, {}, "g1");
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].id + (*members)[1].id, "in-g1l1");
}

TEST_F(Placement, AddListGoesLastAmongUserListsAndInTheHomeOrder) {
  ASSERT_TRUE(s.run([](DomainCtx& ctx, DomainOutcome& o) { return handle(ctx, cmd::AddList{"r", " Trips "}, o); }));
  const std::string id = *s.last.created;
  EXPECT_EQ(s.query("SELECT title, kind, group_id, position > 'a1' FROM lists WHERE id = '" + id + "'"),
            "Trips,user,~,1");
  // The three older items receive their home rows in this same command, ahead of the new list.
  EXPECT_EQ(home(), "l2|g1|l1|" + id);
  // The outcome holds the view twice, as repeats are not removed at this stage.
  EXPECT_EQ(s.views(), "lists lists");
  EXPECT_EQ(s.run([](DomainCtx& ctx, DomainOutcome& o) { return handle(ctx, cmd::AddList{"r", " "}, o); }).error(),
            DomainError::invalid("Name the list first."));
}

TEST(Access, RolesOfASharedList) {
  TestStore s;
  s.share("owned", "owner");
  s.share("edited", "editor");
  s.share("viewed", "viewer");
  // A stream row with just a role does not make a list shared: `no-epoch` passes the owner check
  // below despite its viewer role, just like `none`, which has no row.
  s.exec("INSERT INTO sync_streams (stream_id, role) VALUES ('no-epoch', 'viewer')");
  DomainCtx ctx(s.state, s.clock);
  const auto owner_required = DomainError::of(DomainError::Kind::OwnerRequired);
  const auto viewer = DomainError::of(DomainError::Kind::ViewerReadOnly);
  EXPECT_TRUE(require_list_owner(ctx, "owned"));
  EXPECT_EQ(require_list_owner(ctx, "edited").error(), owner_required);
  EXPECT_TRUE(require_list_editor(ctx, "edited"));
  EXPECT_EQ(require_list_editor(ctx, "viewed").error(), viewer);
  for (const char* personal : {"no-epoch", "none"}) {
    EXPECT_FALSE(*is_list_shared(ctx, personal)) << personal;
    EXPECT_TRUE(require_list_owner(ctx, personal)) << personal;
  }
}

TEST(Access, PersonalFieldsOfANewTask) {
  TestStore s;
  s.share("shared", "editor");
  DomainCtx ctx(s.state, s.clock);
  ChangeSet changes;
  ASSERT_TRUE(write_personal_fields(ctx, changes, task_row("a", "shared", "a0"), PersonalFields{}));
  ASSERT_TRUE(write_personal_fields(ctx, changes, task_row("b", "mine", "a0"), PersonalFields{"", false, false}));
  // The two entries are the tasks themselves. Task `a` is in a shared list, so its row carries no
  // star field; default personal values add no row for it.
  ASSERT_EQ(changes.size(), 1u + 1u);  // no personal row for the unstarred shared task
  EXPECT_FALSE(changes.entries()[0].after->fields.contains("is_starred"));
  EXPECT_EQ(store::json_str(*changes.entries()[1].after, "reminder_at"), "");
  const PersonalFields read = *read_personal_fields(ctx, changes, *changes.entries()[0].after);
  EXPECT_EQ(read, PersonalFields{});
  // Two writes in one command update one personal row.
  ASSERT_TRUE(write_task_personal_row(ctx, changes, "a", StarChange::SetTrue, std::nullopt));
  ASSERT_TRUE(write_task_personal_row(ctx, changes, "a", StarChange::Keep, std::string("")));
  // The second write updates the entry of the first instead of adding a fourth, and with `Keep`
  // the star set before remains.
  ASSERT_EQ(changes.size(), 3u);
  const Row& personal = *changes.entries()[2].after;
  EXPECT_TRUE(store::json_bool(personal, "is_starred"));
  EXPECT_TRUE(personal.fields.find("reminder_at")->is_null());
  EXPECT_FALSE(store::json_bool(personal, "reminder_on"));
}

}  // namespace
}  // namespace bx::domain
