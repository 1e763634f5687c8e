/*
 * Checks the endpoint address and the JSON that the agents, join preview and list sharing queries
 * give straight from the store. The second test starts with untouched account data, then writes
 * sync data and a member and queries again.
 */
#include "read/people_views.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::read {
namespace {

TEST(PeopleViews, McpUrl) {
  EXPECT_EQ(mcp_endpoint_url("https://a.example//"), "https://a.example/mcp");
  EXPECT_EQ(mcp_endpoint_url(""), "/mcp");
}

TEST(PeopleViews, RestingStates) {
  testing::TestStore db;
  db.list("S", R"({"title":"Shared"})");
  db.list("P", R"({"title":"Private"})");
  // No account data has been written yet, so the view is signed out and uses the default origin.
  EXPECT_EQ(db.text(Query::of(QueryKind::Agents)),
            R"({"type":"agents","state":{"type":"signed_out"},"mcp_url":"https://brenvox.example/mcp"})");
  EXPECT_EQ(db.text(Query::of(QueryKind::JoinPreview)),
            R"({"type":"join_preview","loading":false,"joining":false,"signed_in":false})");

  store::SyncMeta meta = store::default_sync_meta();
  meta.account_state = AccountState::ReauthRequired;
  meta.pending_join_token = "tok";
  meta.streams["S"] = store::SyncStream{"S", "ep1", std::nullopt, true, MemberRole::Editor};
  meta.last_synced_at["S"] = 1781092800000;
  db.meta(meta);
  const store::ListMember ann{"u1", "Ann", MemberRole::Owner, "2026-01-01", std::nullopt};
  db.run(store::replace_members_statements("S", std::span(&ann, 1)));
  EXPECT_EQ(db.json(Query::of(QueryKind::Agents)).find("state")->find("type")->as_string(), "reauth_required");
  // A state that needs reauthorisation doesn't count as signed in, yet the pending token is still
  // passed on.
  EXPECT_EQ(db.text(Query::of(QueryKind::JoinPreview)),
            R"({"type":"join_preview","loading":false,"joining":false,"signed_in":false,"pending_token":"tok"})");

  Query q = Query::of(QueryKind::ListSharing);
  q.list_id = "S";
  // The role and epoch come from the list's stream, and 1781092800000 ms becomes noon UTC on
  // 2026-06-10.
  EXPECT_EQ(db.text(q), R"({"type":"list_sharing","list_id":"S","loading":false,"info":{"list_id":"S","members":[)"
                        R"({"user_id":"u1","display_name":"Ann","role":"owner","joined_at":"2026-01-01"}],)"
                        R"("role":"editor","shared":true,"notification_mode":"assigned",)"
                        R"("last_synced_at":"2026-06-10T12:00:00.000Z","access_epoch":"ep1"}})");
  q.list_id = "P";
  // P exists but has no stream, so info is left out; an unknown list id answers the same way
  // rather than failing.
  EXPECT_EQ(db.text(q), R"({"type":"list_sharing","list_id":"P","loading":false})");
  q.list_id = "nowhere";
  EXPECT_EQ(db.text(q), R"({"type":"list_sharing","list_id":"nowhere","loading":false})");
}

}  // namespace
}  // namespace bx::read
