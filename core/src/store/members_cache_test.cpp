/*
 * Tests that a list's cached members are replaced as a whole and read back in a fixed order, and
 * that bad rows are either skipped or fail the load. Rows go in through the statement builders, or
 * by raw SQL where they hold role texts and blobs that a ListMember cannot. Both loaders are
 * checked on the same rows.
 */
#include "store/members_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::store {
namespace {

ListMember member(std::string user, std::string joined, MemberRole role = MemberRole::Editor,
                  std::optional<std::string> epoch = "e1") {
  return {user, "Name " + user, role, std::move(joined), std::move(epoch)};
}

// A failed load is recorded as a test failure and gives an empty list, so the caller's comparison
// still runs.
std::vector<ListMember> members_of(Connection& c, std::string_view list) {
  auto m = load_list_members(c, list);
  EXPECT_TRUE(m);
  return m ? *m : std::vector<ListMember>{};
}

TEST(MembersCache, ReplacedWholeAndReadInJoinOrder) {
  Connection c = testing::current_memory_store();
  const std::vector<ListMember> l1 = {
      member("u3", "2024-02-01", MemberRole::Owner),
      member("u2", "2024-01-01", MemberRole::Viewer, std::nullopt),
      member("u1", "2024-01-01"),  // joined with u2: user id decides
  };
  ASSERT_TRUE(commit_statements(c, replace_members_statements("l1", l1)));
  ASSERT_TRUE(commit_statements(c, replace_members_statements("l2", std::vector<ListMember>{member("u9", "2023")})));
  // Written as u3, u2, u1 and read as u1, u2, u3: the January dates sort before February, and user
  // id settles their tie.
  EXPECT_EQ(members_of(c, "l1"), (std::vector<ListMember>{l1[2], l1[1], l1[0]}));
  EXPECT_EQ(members_of(c, "l1")[1].access_epoch, std::nullopt);

  auto all = load_all_members(c);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at("l1"), members_of(c, "l1"));
  EXPECT_EQ(all->at("l2"), std::vector<ListMember>{member("u9", "2023")});

  // A user given twice keeps the later entry; an empty list empties the cache.
  const auto replace =
      replace_members_statements("l1", std::vector<ListMember>{member("u1", "a"), member("u1", "b", MemberRole::Owner)});
  // One delete and two inserts: the repeated u1 is settled when the statements run, not when they
  // are built.
  ASSERT_EQ(replace.size(), 3u);
  EXPECT_EQ(replace[0], delete_members_statement("l1"));
  ASSERT_TRUE(commit_statements(c, replace));
  EXPECT_EQ(members_of(c, "l1"), std::vector<ListMember>{member("u1", "b", MemberRole::Owner)});
  ASSERT_TRUE(commit_statements(c, replace_members_statements("l1", {})));
  EXPECT_TRUE(members_of(c, "l1").empty());
  // The l2 member outlives the later replacements of l1, because the delete is bound to one list
  // id.
  EXPECT_EQ(members_of(c, "l2").size(), 1u);
  EXPECT_TRUE(members_of(c, "unknown").empty());
}

TEST(MembersCache, RowsWithAnUnknownRoleAreSkippedBeforeAnythingElseIsRead) {
  Connection c = testing::current_memory_store();
  ASSERT_TRUE(commit_statements(
      c, {{"INSERT INTO list_members_cache (list_id, user_id, display_name, role, joined_at) VALUES "
           "('l', 'a', 'A', 'Owner', '1'), ('l', 'b', x'00', 'admin', '2'), ('l', 'c', 'C', 'viewer', '3')",
           {}}}));
  // 'Owner' fails on its capital letter and 'admin' is no role, so b's blob name is never read.
  // The insert gives c no epoch, which reads as none.
  const std::vector<ListMember> only_c = {{"c", "C", MemberRole::Viewer, "3", std::nullopt}};
  EXPECT_EQ(members_of(c, "l"), only_c);
  EXPECT_EQ(load_all_members(c)->at("l"), only_c);

  // A known role with a column that is not text fails the load.
  ASSERT_TRUE(commit_statements(
      c, {{"INSERT INTO list_members_cache (list_id, user_id, display_name, role, joined_at) VALUES "
           "('l', 'd', x'00', 'editor', '4')",
           {}}}));
  auto bad = load_list_members(c, "l");
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt_store_error(bad.error()), "sqlite: invalid column type blob at index 1");
  auto bad_all = load_all_members(c);
  ASSERT_FALSE(bad_all);
  // The index is the column's place in the query: display_name is 1 for one list, but 2 here,
  // after list_id and user_id.
  EXPECT_EQ(fmt_store_error(bad_all.error()), "sqlite: invalid column type blob at index 2");
}

}  // namespace
}  // namespace bx::store
