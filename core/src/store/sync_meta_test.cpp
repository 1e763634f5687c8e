/*
 * Checks that a SyncMeta survives the trip through the statements of write_sync_meta and back
 * through load_sync_meta, and that odd stored values load as defaults or fail in the expected way.
 * The tests share no state: they open memory stores of their own, fill them through
 * commit_statements and compare whole values with the defaulted operator==. full_meta supplies a
 * value with nothing left at its default, which the round trip and the merge test both need.
 * loose_store supplies tables lax enough to hold values of unexpected types. The later tests cover
 * the revision counters, the store header and take_stored_fields, which they drive through the
 * field table.
 */
#include "store/sync_meta.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store/key_values.h"
#include "store/sync_meta_fields.h"
#include "store/test_support.h"
#include "store/transaction.h"
#include "store/migrations.h"

namespace bx::store {
namespace {

// An ASSERT in a helper returns from the helper alone, so after a failed statement the calling
// test is marked failed but still runs on. The SQL text is streamed to show which statement it
// was.
void exec(Connection& c, std::string_view sql) {
  ASSERT_TRUE(commit_statements(c, {Statement{SqlText(std::string(sql)), {}}})) << sql;
}

// A failed load is reported with its error text and yields a default SyncMeta. A test that expects
// defaults still fails then, because the EXPECT has already recorded the failure.
SyncMeta load(Connection& c) {
  auto m = load_sync_meta(c);
  EXPECT_TRUE(m) << (m ? "" : fmt_store_error(m.error()));
  return m ? *m : SyncMeta{};
}

// Every field away from its default.
SyncMeta full_meta() {
  // A field added to SyncMeta needs a non-default value here too. Left at its default, it would
  // pass the round trip even if it were never stored, and the merge test could not tell the
  // holder's value from the stored one.
  SyncMeta m;
  m.account_state = AccountState::Synced;
  m.user = User{"u1", "a@b.c"};
  m.platform = "macos";
  m.provider = "email";
  m.account = AccountCounts{"has_data", 3, 40};
  m.access_expires_at = 1'700'000'000'000;
  m.replica_id = "rep";
  m.ack_upload_id = "up0";
  m.upload = Upload{"up1", "empty", " (2)", {WireRow{"task", "t1", FieldMap({{"title", json::Value("x")}})}}};
  m.snapshot = Snapshot{"tok", "p3", {{"l1", 9}}, "streams"};
  m.rejected = 2;
  m.resync = true;
  m.parked = {ParkedRow{"step", "s1", "upsert", FieldMap({{"title", json::Value("y")}}), {{"title", 4}},
                        {{"title", "0000000000010002"}}, 1, true, 55}};
  m.import = ImportJob{"job", "running"};
  m.last_sync_at = 1'700'000'000'500;
  m.last_error = "offline";
  m.server_skew_ms = -250;
  m.older = OlderTier{"ot", std::nullopt, false};
  // Given out of key order on purpose: the written JSON lists "l0" before "l1", and
  // WrittenStatements compares that text exactly.
  m.history = {{"l1", "done"}, {"l0", "2024-01-01"}};
  m.upgrade_required = true;
  m.pending_join_token = "join";
  // The per-stream maps cover different ids: "a" has only a cursor, "b" has a cursor, an acked
  // value and a sharing record, and "c" has no cursor. The round trip holds only if rows are
  // written for the union of the ids and an absent number stays absent rather than turning into 0.
  m.cursors = {{"a", 1}, {"b", 2}};
  m.acked = {{"b", 1}};
  // The map key and list_id must be the same text, since the row stores one id and both are filled
  // from it on load.
  m.streams = {{"b", SyncStream{"b", "e1", "f1", true, MemberRole::Editor}},
               {"c", SyncStream{"c", "e2", std::nullopt, false, MemberRole::Viewer}}};
  m.last_synced_at = {{"c", 77}};
  return m;
}

TEST(SyncMeta, NewStoreLoadsAsTheDefaults) {
  Connection c = testing::current_memory_store();
  const SyncMeta m = load(c);
  EXPECT_EQ(m, default_sync_meta());
  EXPECT_EQ(m.account_state, AccountState::Anonymous);
  EXPECT_EQ(m.platform, "unknown");
  EXPECT_EQ(m.provider, "");
  EXPECT_TRUE(m.parked.empty() && m.streams.empty() && m.history.empty());
}

TEST(SyncMeta, StoresAndLoadsEveryField) {
  Connection c = testing::current_memory_store();
  const SyncMeta m = full_meta();
  ASSERT_TRUE(commit_statements(c, write_sync_meta(m)));
  EXPECT_EQ(load(c), m);

  // Streams and the engine state are replaced wholesale.
  SyncMeta fewer = m;
  // The ids "a", "b" and "c" were stored just before and appear nowhere in this value. Were their
  // rows not deleted by the second write, the load would bring them back beside "z".
  fewer.cursors = {{"z", 5}};
  fewer.acked.clear();
  fewer.streams.clear();
  fewer.last_synced_at.clear();
  fewer.older.reset();
  fewer.upgrade_required = false;
  ASSERT_TRUE(commit_statements(c, write_sync_meta(fewer)));
  EXPECT_EQ(load(c), fewer);

  // A failed commit leaves the stored value as it was.
  std::vector<Statement> failing = write_sync_meta(default_sync_meta());
  // Row 1 exists already, so this insert breaks the key after the statements before it have run.
  // The load below must then give `fewer` and not the defaults, which shows that the earlier
  // statements were rolled back with it.
  failing.push_back({"INSERT INTO sync_meta (id, storage_version, db_uuid) VALUES (1, ?, 'x')",
                     {SqlValue::integer(kStorageVersion)}});
  auto r = commit_statements(c, std::move(failing));
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_store_error(r.error()), "sqlite: UNIQUE constraint failed: sync_meta.id");
  EXPECT_EQ(load(c), fewer);
}

TEST(SyncMeta, WrittenStatements) {
  SyncMeta m;
  // An empty platform is written as "unknown", as the parameters below show, so this one value
  // does not come back as it was. An empty text already in the column does load as empty.
  m.platform = "";
  m.cursors = {{"b", 5}};  // written after "a" though inserted first
  m.streams = {{"a", SyncStream{"a", "ep", std::nullopt, true, MemberRole::Viewer}}};
  const auto st = write_sync_meta(m);
  // One update, one device value, one delete and two inserts, for the ids "a" and "b". The delete
  // has to come before the inserts, or it would remove the new rows.
  ASSERT_EQ(st.size(), 5u);
  EXPECT_EQ(st[0].sql.view(),
            "UPDATE sync_meta SET account_state = ?, user = ?, platform = ?, provider = ?, account = ?, "
            "access_expires_at = ?, replica_id = ?, ack_upload_id = ?, upload = ?, snapshot = ?, rejected = ?, "
            "resync = ?, parked = ?, import = ?, last_sync_at = ?, last_error = ?, server_skew_ms = ? WHERE id = 1");
  const auto N = SqlValue::null();
  // Parameters follow the column order of the statement. Absent optionals are bound as NULL, while
  // an empty parked list is the text "[]" and false is the integer 0.
  EXPECT_EQ(st[0].params, (std::vector<SqlValue>{SqlValue::text("anonymous"), N, SqlValue::text("unknown"),
                                                 SqlValue::text(""), N, N, N, N, N, N, SqlValue::integer(0),
                                                 SqlValue::integer(0), SqlValue::text("[]"), N, N, N,
                                                 SqlValue::integer(0)}));
  EXPECT_EQ(st[1].sql.view(), "INSERT OR REPLACE INTO device (key, value) VALUES ('sync.engine', ?)");
  // `older` and `history` are written even when absent or empty. The upgrade flag and the join
  // token are left out when false or absent, and show up only in the full value further down.
  EXPECT_EQ(st[1].params, (std::vector<SqlValue>{SqlValue::text(R"({"older":null,"history":{}})")}));
  EXPECT_EQ(st[2].sql.view(), "DELETE FROM sync_streams");
  EXPECT_EQ(st[3].sql.view(),
            "INSERT INTO sync_streams (stream_id, cursor, acked, access_epoch, format_epoch, role, shared, "
            "last_synced_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  EXPECT_EQ(st[3].params, (std::vector<SqlValue>{SqlValue::text("a"), N, N, SqlValue::text("ep"), N,
                                                 SqlValue::text("viewer"), SqlValue::integer(1), N}));
  // "b" has a cursor but no sharing record, so its epoch and role are NULL and shared is 0. On
  // load the NULL epoch keeps it out of `streams`, while its cursor is still read.
  EXPECT_EQ(st[4].params, (std::vector<SqlValue>{SqlValue::text("b"), SqlValue::integer(5), N, N, N, N,
                                                 SqlValue::integer(0), N}));

  const auto full = write_sync_meta(full_meta());
  EXPECT_EQ(full[1].params[0],
            SqlValue::text(R"({"older":{"token":"ot","after":null,"done":false},"history":{"l0":"2024-01-01","l1":"done"},)"
                           R"("upgrade_required":true,"pending_join_token":"join"})"));
  EXPECT_EQ(full[0].params[1], SqlValue::text(R"({"id":"u1","email":"a@b.c"})"));
  EXPECT_EQ(full[0].params[9], SqlValue::text(R"({"token":"tok","after":"p3","cursors":{"l1":9},"kind":"streams"})"));
}

// A sync_meta row and a sync_streams table without the constraints of the
// real ones, so that any stored value can be tried; the streams table has
// the layout from before the sharing columns.
Connection loose_store() {
  // Columns declared without a type make SQLite keep a value as it was given, so the text '12'
  // stays text and the reader has to convert it. The inserted row leaves the other columns NULL,
  // so each case also loads a row full of NULLs.
  auto c = open_memory_store();
  EXPECT_TRUE(c);
  EXPECT_TRUE(commit_statements(
      *c, {{"CREATE TABLE sync_meta (id INTEGER, storage_version, db_uuid, account_state, user, platform, provider, "
            "account, access_expires_at, replica_id, ack_upload_id, upload, snapshot, rejected, resync, parked, "
            "import, hlc_last, server_skew_ms, last_sync_at, last_error, local_rev, write_rev)",
            {}},
           {"CREATE TABLE device (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)", {}},
           {"CREATE TABLE sync_streams (stream_id TEXT PRIMARY KEY NOT NULL, cursor INTEGER, acked INTEGER, "
            "issued_at INTEGER)",
            {}},
           {"INSERT INTO sync_meta (id, storage_version, db_uuid) VALUES (1, ?, 'db')",
            {SqlValue::integer(kStorageVersion)}}}));
  return std::move(*c);
}

TEST(SyncMeta, DamagedOrOddValuesLoadAsDefaults) {
  struct Case {
    const char* set;  // SQL of one column's value
    std::function<void(SyncMeta&)> expect;
  };
  // Numbers are read leniently: ' 1.9 ' becomes 1 and so true, and 2.9 becomes 2. JSON is read
  // strictly and as a whole: a count of 2.5 makes the account absent, and a second parked row
  // without "tries" drops the first one too. An unknown member is ignored, and a user may also be
  // an array of its members in order.
  const Case cases[] = {
      {"account_state = NULL", [](SyncMeta&) {}},
      {"account_state = 'Synced'", [](SyncMeta&) {}},
      {"account_state = 'reauth_required'", [](SyncMeta& m) { m.account_state = AccountState::ReauthRequired; }},
      {"platform = NULL", [](SyncMeta&) {}},
      {"platform = ''", [](SyncMeta& m) { m.platform = ""; }},
      {"provider = NULL", [](SyncMeta&) {}},
      {"user = ''", [](SyncMeta&) {}},
      {"user = 'not json'", [](SyncMeta&) {}},
      {"user = 'null'", [](SyncMeta&) {}},
      {"user = '{\"id\":\"u\"}'", [](SyncMeta&) {}},
      {"user = x'7b7d'", [](SyncMeta&) {}},
      {"user = '[\"u\",\"e\"]'", [](SyncMeta& m) { m.user = User{"u", "e"}; }},
      {"account = '{\"state\":\"empty\",\"lists\":1,\"tasks\":2.5}'", [](SyncMeta&) {}},
      {"resync = 7", [](SyncMeta& m) { m.resync = true; }},
      {"resync = NULL", [](SyncMeta&) {}},
      {"resync = ' 1.9 '", [](SyncMeta& m) { m.resync = true; }},
      {"rejected = 2.9", [](SyncMeta& m) { m.rejected = 2; }},
      {"rejected = 'abc'", [](SyncMeta&) {}},
      {"server_skew_ms = NULL", [](SyncMeta&) {}},
      {"access_expires_at = '12'", [](SyncMeta& m) { m.access_expires_at = 12; }},
      {"parked = '[{\"entity\":\"t\",\"id\":\"a\",\"op\":\"upsert\",\"fields\":{},\"tries\":1},"
       "{\"entity\":\"t\",\"id\":\"b\",\"op\":\"upsert\",\"fields\":{}}]'",
       [](SyncMeta&) {}},
      {"parked = NULL", [](SyncMeta&) {}},
      {"snapshot = '{\"after\":\"x\"}'", [](SyncMeta&) {}},
      {"import = '{\"job_id\":\"j\",\"state\":\"s\",\"extra\":1}'", [](SyncMeta& m) { m.import = ImportJob{"j", "s"}; }},
  };
  for (const Case& k : cases) {
    // A new store for each case, so that a value set by one cannot reach the next.
    Connection c = loose_store();
    exec(c, std::string("UPDATE sync_meta SET ") + k.set);
    SyncMeta expected;
    k.expect(expected);
    EXPECT_EQ(load(c), expected) << k.set;
  }
}

TEST(SyncMeta, EngineStateMembersReadOnlyWhenWellFormed) {
  struct Case {
    const char* value;
    std::function<void(SyncMeta&)> expect;
  };
  // One value of the wrong type empties the whole history: {"a":"x","b":1} does not keep "a".
  // `older` needs its "done" member, while token and after may be missing. Unlike a user, it is
  // not accepted as an array.
  const Case cases[] = {
      {R"([1])", [](SyncMeta&) {}},
      {R"(nope)", [](SyncMeta&) {}},
      {R"({"upgrade_required":"yes","older":[null,null,true],"history":{"a":"x","b":1},"pending_join_token":5})",
       [](SyncMeta&) {}},
      {R"({"older":{"token":"x"}})", [](SyncMeta&) {}},
      {R"({"older":{"done":true},"history":{"b":"2","a":"1"},"upgrade_required":true,"pending_join_token":"t"})",
       [](SyncMeta& m) {
         m.older = OlderTier{std::nullopt, std::nullopt, true};
         m.history = {{"a", "1"}, {"b", "2"}};
         m.upgrade_required = true;
         m.pending_join_token = "t";
       }},
  };
  for (const Case& k : cases) {
    Connection c = testing::current_memory_store();
    ASSERT_TRUE(commit_statements(c, {{"INSERT INTO device (key, value) VALUES ('sync.engine', ?)",
                                       {SqlValue::text(k.value)}}}));
    SyncMeta expected;
    k.expect(expected);
    EXPECT_EQ(load(c), expected) << k.value;
  }
}

TEST(SyncMeta, StreamsWithoutASharingRecordKeepTheirCursors) {
  Connection c = testing::current_memory_store();
  // Each row tries one thing: a NULL epoch, a role in the wrong case, and a shared value of 5,
  // which counts as true. The first two rows give no sharing record although shared is 1, but
  // their numbers load all the same.
  exec(c, "INSERT INTO sync_streams (stream_id, cursor, acked, access_epoch, role, shared, last_synced_at) VALUES "
          "('no-epoch', 1, 2, NULL, 'owner', 1, 3), ('bad-role', 4, NULL, 'e', 'Owner', 1, NULL), "
          "('ok', NULL, NULL, 'e', 'owner', 5, NULL)");
  SyncMeta m = load(c);
  EXPECT_EQ(m.cursors, (StreamMap<int64_t>{{"bad-role", 4}, {"no-epoch", 1}}));
  EXPECT_EQ(m.acked, (StreamMap<int64_t>{{"no-epoch", 2}}));
  EXPECT_EQ(m.last_synced_at, (StreamMap<int64_t>{{"no-epoch", 3}}));
  EXPECT_EQ(m.streams, (StreamMap<SyncStream>{{"ok", SyncStream{"ok", "e", std::nullopt, true, MemberRole::Owner}}}));

  // Written back, the rows that lost their record have no role and are not shared.
  ASSERT_TRUE(commit_statements(c, write_sync_meta(m)));
  auto q = c.query("SELECT stream_id, role IS NULL, shared FROM sync_streams ORDER BY stream_id");
  std::string rows;
  while (q && *q->next())
    rows += std::string(q->row().column_bytes(0)) + ":" + std::to_string(q->row().column_int64(1)) +
            std::to_string(q->row().column_int64(2)) + " ";
  // After each id come two digits: whether the role is NULL, then shared. "ok:01" also shows that
  // the 5 stored before was written back as 1.
  EXPECT_EQ(rows, "bad-role:10 no-epoch:10 ok:01 ");
  // "bad-role" has a row whose shared is now 0, and "missing" has no row at all. Both answer false
  // without an error.
  for (const auto& [id, shared] : {std::pair("ok", true), {"bad-role", false}, {"missing", false}}) {
    auto is = stream_is_shared(c, id);
    ASSERT_TRUE(is) << id;
    EXPECT_EQ(*is, shared) << id;
  }

  // A store from before the sharing columns has cursors and no streams.
  Connection old = loose_store();
  // This table has no epoch, role, shared or last_synced_at column, so the load has to cope with
  // their absence instead of failing. The issued_at value has no place in SyncMeta.
  exec(old, "INSERT INTO sync_streams (stream_id, cursor, acked, issued_at) VALUES ('l', 8, 7, 6)");
  SyncMeta o = load(old);
  EXPECT_EQ(o.cursors, (StreamMap<int64_t>{{"l", 8}}));
  EXPECT_EQ(o.acked, (StreamMap<int64_t>{{"l", 7}}));
  EXPECT_TRUE(o.streams.empty());
  EXPECT_TRUE(o.last_synced_at.empty());
}

TEST(SyncMeta, ColumnsOfTheWrongTypeAndSqliteFailuresAreErrors) {
  Connection c = loose_store();
  // replica_id is a plain text column, so a blob in it is an error, whereas a blob in the JSON
  // column user loads as absent. The index in the message counts from 0 in the order of the
  // SyncMeta fields, which makes replica_id number 6.
  exec(c, "UPDATE sync_meta SET replica_id = x'00'");
  auto m = load_sync_meta(c);
  ASSERT_FALSE(m);
  EXPECT_EQ(fmt_store_error(m.error()), "sqlite: invalid column type blob at index 6");

  auto empty = open_memory_store();
  ASSERT_TRUE(empty);
  // Defaults stand in for a missing row, not for a missing table: a store without its tables gives
  // SQLite's own error.
  auto none = load_sync_meta(*empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(fmt_store_error(none.error()), "sqlite: no such table: sync_meta");
}

TEST(SyncMeta, RevisionBumps) {
  struct Case {
    bool local;
    const char* hlc;
    const char* sql;
  };
  // The cases run in turn on one store, so their effects add up. All four raise write_rev, giving
  // 4; the second and fourth raise local_rev, giving 2; and the last clock text replaces the one
  // before it.
  const Case cases[] = {
      {false, "", "UPDATE sync_meta SET write_rev = write_rev + 1 WHERE id = 1"},
      {true, "", "UPDATE sync_meta SET write_rev = write_rev + 1, local_rev = local_rev + 1 WHERE id = 1"},
      {false, "0000000000010001", "UPDATE sync_meta SET write_rev = write_rev + 1, hlc_last = ? WHERE id = 1"},
      {true, "0000000000010002",
       "UPDATE sync_meta SET write_rev = write_rev + 1, local_rev = local_rev + 1, hlc_last = ? WHERE id = 1"},
  };
  Connection c = testing::current_memory_store();
  for (const Case& k : cases) {
    const Statement st = bump_revisions(k.local, k.hlc);
    EXPECT_EQ(st.sql.view(), k.sql);
    // The clock text is bound as a parameter only when there is one. With an empty text the column
    // is not named, so the stored clock stays.
    EXPECT_EQ(st.params.size(), std::string_view(k.hlc).empty() ? 0u : 1u);
    ASSERT_TRUE(commit_statements(c, {st}));
  }
  auto h = read_store_header(c);
  ASSERT_TRUE(h && *h);
  EXPECT_EQ(**h, (StoreHeader{kStorageVersion, "00000000-0000-7000-8000-000000000000", 2, 4, "0000000000010002"}));
  // write_sync_meta leaves the header alone.
  ASSERT_TRUE(commit_statements(c, write_sync_meta(full_meta())));
  // full_meta changes all the SyncMeta columns, yet the header read before must come back equal,
  // counters and clock text included.
  EXPECT_EQ(**read_store_header(c), **h);
}

TEST(SyncMeta, HeaderAndExistence) {
  auto c = open_memory_store();
  ASSERT_TRUE(c);
  EXPECT_FALSE(*sync_meta_exists(*c));
  // The first dereference takes the value out of the StoreResult; what is tested is the optional
  // inside. A missing table is thus an empty answer and not an error, unlike in load_sync_meta.
  EXPECT_FALSE(*read_store_header(*c));
  exec(*c, "CREATE TABLE sync_meta (id INTEGER PRIMARY KEY CHECK (id = 1), storage_version INTEGER NOT NULL, "
           "db_uuid TEXT NOT NULL, hlc_last TEXT, local_rev INTEGER NOT NULL DEFAULT 0, write_rev INTEGER NOT NULL "
           "DEFAULT 0)");
  // The table exists now but holds no row, and both functions still answer as they did without the
  // table.
  EXPECT_FALSE(*sync_meta_exists(*c));
  EXPECT_FALSE(*read_store_header(*c));
  // The second statement finds row 1 in place and does nothing, so version 5 and "db-1" stay. It
  // must not fail either, or the whole commit would be undone.
  ASSERT_TRUE(commit_statements(*c, {create_sync_meta(5, "db-1"), create_sync_meta(7, "db-2")}));
  EXPECT_TRUE(*sync_meta_exists(*c));
  EXPECT_EQ(**read_store_header(*c), (StoreHeader{5, "db-1", 0, 0, ""}));
  // SQLite keeps text that is not a number as text even in an INTEGER column, so the header read
  // meets a wrong type and reports an error instead of a version of 0.
  exec(*c, "UPDATE sync_meta SET storage_version = 'nine'");
  auto bad = read_store_header(*c);
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt_store_error(bad.error()), "sqlite: invalid column type text at index 0");
}

// `base` with its field number `index` (in table order) taken from `from`.
SyncMeta with_field(SyncMeta base, const SyncMeta& from, size_t index) {
  // The visitor is compiled once per field, but `index` is known only at run time, so the position
  // is counted while visiting. The increment has to happen on each visit, whether or not the field
  // matches.
  size_t i = 0;
  for_each_sync_meta_field([&](const auto& field) {
    constexpr auto member = std::remove_cvref_t<decltype(field)>::member;
    if (i++ == index) base.*member = from.*member;
  });
  return base;
}

// Field by field, whichever side changed it since the holder's look: the
// holder's change stays, another writer's is taken. A table entry that
// misses a field or names one twice fails here.
TEST(SyncMeta, TheHolderTakesEveryFieldItLeftFromTheStore) {
  const SyncMeta seen = default_sync_meta();
  const SyncMeta full = full_meta();
  const size_t count = std::tuple_size_v<decltype(kSyncMetaFields)>;
  for (size_t i = 0; i < count; ++i) {
    // Field i still equals `seen`, so the merge takes it from the store, where it has the full
    // value. The others differ from `seen` and must stay, although the store holds their defaults.
    // Both rules together give `full`.
    SyncMeta others_one = with_field(full, seen, i);  // the holder changed every field but i
    take_stored_fields(others_one, seen, with_field(seen, full, i));
    EXPECT_EQ(others_one, full) << "another writer's field " << i;

    // The reverse: field i was changed by the holder and must survive the default that the store
    // has for it, while the remaining fields are untouched and come from the store.
    SyncMeta mine_one = with_field(seen, full, i);  // the holder changed field i alone
    take_stored_fields(mine_one, seen, with_field(full, seen, i));
    EXPECT_EQ(mine_one, full) << "the holder's field " << i;
  }
}

TEST(SyncMeta, AccountStateTexts) {
  // Unknown text parses as Anonymous, so a state whose name the parser did not know would come
  // back as Anonymous and fail here, except for Anonymous itself.
  for (AccountState s : {AccountState::Anonymous, AccountState::Confirm, AccountState::Uploading,
                         AccountState::Bootstrapping, AccountState::Synced, AccountState::ReauthRequired})
    EXPECT_EQ(parse_account_state(account_state_name(s)), s);
  EXPECT_EQ(account_state_name(AccountState::ReauthRequired), "reauth_required");
  // Text in the wrong case or empty is not an error: it reads as signed out.
  EXPECT_EQ(parse_account_state("SYNCED"), AccountState::Anonymous);
  EXPECT_EQ(parse_account_state(""), AccountState::Anonymous);
}

}  // namespace
}  // namespace bx::store
