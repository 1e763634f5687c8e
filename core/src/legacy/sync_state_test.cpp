/*
 * Checks the reader of the older client's sync record with inline JSON texts and one fixture file.
 * The texts go through read_ok, which reports a failed read and hands back a default record, so
 * the checks on fields can run either way. The first test separates broken JSON, the one error,
 * from valid JSON of the wrong shape. The table test then gives one odd member at a time, and the
 * last test reads a full record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"
#include "legacy/sync_state.h"
#include "legacy/testing.h"

namespace bx::legacy {
namespace {

using testing::read_test_file;

// EXPECT_TRUE does not stop the test, so a failed read must still return a record: the default one
// stands in, and the error object is never dereferenced as a state.
LegacySyncState read_ok(const std::string& text) {
  auto s = read_sync_json(text);
  EXPECT_TRUE(s) << text;
  return s ? std::move(*s) : new_sync_meta_record();
}

TEST(SyncJson, OnlyATextThatIsNotJsonFails) {
  auto bad = read_sync_json("{\"account_state\": ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), store::StoreError::Kind::BadFormat);
  // Only the prefix is compared, because what follows it is the parser's own message.
  EXPECT_TRUE(store::fmt_store_error(bad.error()).starts_with("bad format: sync.json: ")) << bad.error().detail();

  // Valid JSON that is not an object has no members to read, so "[]", "null" and "5" must give the
  // same defaults as "{}".
  for (const char* text : {"{}", "[]", "null", "5"}) {
    const LegacySyncState s = read_ok(text);
    EXPECT_EQ(s.meta, store::default_sync_meta()) << text;
    EXPECT_TRUE(s.outbox.empty() && s.shadow.empty() && !s.snapshot) << text;
  }
}

// Each text holds one odd member. An optional number that is a fraction or too large for int64
// stays absent, while a fractional "rejected" falls back to 0 and -3 is kept. An empty platform is
// a valid text and is not replaced by "unknown". Malformed parked entries are dropped, unlike
// malformed outbox entries, which stay as default operations.
TEST(SyncJson, MistypedMembersKeepTheirDefaults) {
  struct Case {
    const char* text;
    void (*check)(const LegacySyncState&);
  } cases[] = {
      {R"({"platform":5})", [](const LegacySyncState& s) { EXPECT_EQ(s.meta.platform, "unknown"); }},
      {R"({"platform":""})", [](const LegacySyncState& s) { EXPECT_EQ(s.meta.platform, ""); }},
      {R"({"account_state":"Synced"})",
       [](const LegacySyncState& s) { EXPECT_EQ(s.meta.account_state, store::AccountState::Anonymous); }},
      {R"({"access_expires_at":1.5})", [](const LegacySyncState& s) { EXPECT_FALSE(s.meta.access_expires_at); }},
      {R"({"access_expires_at":18446744073709551615})",
       [](const LegacySyncState& s) { EXPECT_FALSE(s.meta.access_expires_at); }},
      {R"({"rejected":-3})", [](const LegacySyncState& s) { EXPECT_EQ(s.meta.rejected, -3); }},
      {R"({"rejected":2.5})", [](const LegacySyncState& s) { EXPECT_EQ(s.meta.rejected, 0); }},
      {R"({"resync":1})", [](const LegacySyncState& s) { EXPECT_FALSE(s.meta.resync); }},
      {R"({"user":"u1"})", [](const LegacySyncState& s) { EXPECT_FALSE(s.meta.user); }},
      {R"({"user":["u1","e1"]})",
       [](const LegacySyncState& s) { EXPECT_EQ(s.meta.user, (store::User{"u1", "e1"})); }},
      {R"({"parked":[{"entity":"task","id":"t","op":"upsert","fields":{},"tries":1},{"entity":"task"}]})",
       [](const LegacySyncState& s) { EXPECT_TRUE(s.meta.parked.empty()); }},
      {R"({"snapshot":null})", [](const LegacySyncState& s) { EXPECT_FALSE(s.snapshot); }},
      {R"({"snapshot":{"rows":{}}})",
       [](const LegacySyncState& s) {
         // ASSERT leaves only this lambda; it guards the dereference below.
         ASSERT_TRUE(s.snapshot);
         EXPECT_EQ(*s.snapshot, (LegacySnapshot{"", std::nullopt, {}, {}}));
       }},
      {R"({"outbox":["text",{"kind":7,"op_id":3}]})",
       [](const LegacySyncState& s) {
         ASSERT_EQ(s.outbox.size(), 2u);
         // Neither the bare text nor the object with numeric members is dropped: both keep their
         // place, with "set" as the kind.
         EXPECT_EQ(s.outbox[0], (LegacyOutboxOp{"", "", "", "set", {}, {}}));
         EXPECT_EQ(s.outbox[1], (LegacyOutboxOp{"", "", "", "set", {}, {}}));
       }},
      {R"({"shadow":{"task:x":5}})",
       [](const LegacySyncState& s) {
         ASSERT_EQ(s.shadow.size(), 1u);
         // The key survives although its value is no row; entity and id are not filled in from
         // "task:x".
         EXPECT_EQ(*s.shadow.find("task:x"), (ShadowRow{"", "", {}}));
       }},
      {R"({"label_names":{"L1":"Home","L3":4},"label_ids":{"Work":"L1","Errands":"L2"}})",
       [](const LegacySyncState& s) {
         std::vector<std::pair<std::string, std::string>> got(s.label_names.begin(), s.label_names.end());
         // "label_ids" maps name to id and wins over "label_names": L1 becomes "Work" instead of
         // "Home", L2 is added from it, and L3 is lost because its name is the number 4.
         EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"L1", "Work"}, {"L2", "Errands"}}));
       }},
  };
  for (const Case& c : cases) {
    // Names the JSON text in a failure, since the lambdas' own messages do not say which case ran.
    SCOPED_TRACE(c.text);
    c.check(read_ok(c.text));
  }
}

TEST(SyncJson, ReadsTheWholeAccountRecord) {
  const LegacySyncState s = read_ok(read_test_file("legacy/sync_synced.json"));
  const store::SyncMeta& m = s.meta;
  EXPECT_EQ(m.account_state, store::AccountState::Synced);
  EXPECT_EQ(m.user, (store::User{"u1", "a@example.com"}));
  EXPECT_EQ(m.platform, "mac");
  EXPECT_EQ(m.provider, "google");
  EXPECT_EQ(m.account, (store::AccountCounts{"has_data", 2, 1}));
  EXPECT_EQ(m.access_expires_at, 1700000000000);
  EXPECT_EQ(m.replica_id, "../../api/account");  // kept as data
  EXPECT_EQ(m.cursors, (store::StreamMap<int64_t>{{"s1", 5}}));
  EXPECT_EQ(m.acked, (store::StreamMap<int64_t>{{"s1", 4}}));
  EXPECT_EQ(m.ack_upload_id, "up1");
  EXPECT_EQ(m.rejected, 2);
  EXPECT_TRUE(m.resync);
  EXPECT_EQ(m.last_sync_at, 1700000000000);
  EXPECT_EQ(m.last_error, "timeout");

  ASSERT_EQ(s.versions.size(), 2u);
  EXPECT_EQ(*s.versions.find("task:t-a"), (store::RemoteVersions{{"list_id", 1}, {"title", 3}}));
  // A row without field versions still has its entry, which is why the pointer can be dereferenced
  // here.
  EXPECT_TRUE(s.versions.find("list:l-a")->empty());
  EXPECT_EQ(s.member_ids.size(), 2u);
  ASSERT_EQ(s.shadow.size(), 6u);
  EXPECT_EQ(s.shadow.begin()->first, "list:srv-inbox");
  // Comparing the written text checks the order of the fields as well as their values.
  EXPECT_EQ(json::to_string(s.shadow.find("task:t-a")->fields.to_value()),
            R"({"list_id":"l-a","title":"Old milk","position":"a3"})");
  ASSERT_EQ(s.outbox.size(), 3u);
  EXPECT_EQ(s.outbox[0], (LegacyOutboxOp{"old-1", "task", "t-a", "set", {{"note", "n"}}, {{"note", 2}}}));
  // A kind that is a string is kept as given; the fallback to "set" is for one that is not.
  EXPECT_EQ(s.outbox[2].kind, "rename");
  ASSERT_TRUE(s.snapshot);
  EXPECT_EQ(s.snapshot->token, "snap-1");
  EXPECT_EQ(s.snapshot->after, "p2");
  EXPECT_EQ(s.snapshot->cursors, (store::SortedInts{{"a", 1}, {"b", 2}}));
  ASSERT_EQ(s.snapshot->rows.size(), 1u);
  EXPECT_EQ(s.snapshot->rows[0].entity_id, "r1");
}

}  // namespace
}  // namespace bx::legacy
