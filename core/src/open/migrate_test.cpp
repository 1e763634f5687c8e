/*
 * Builds in-memory stores at storage versions 5 to 8 from SQL files, migrates them and compares
 * the layout and the carried values with fixed text. The plan is also counted on its own, which
 * works because building it reads rows and leaves the writing to migrate_store. Two tests make the
 * migration fail, one inside the transaction and one while the plan is still being built, and
 * check that the store keeps its old version. The last test covers stores at or above the current
 * version, where the late members cache column is the one change left.
 */
#include <gtest/gtest.h>

#include "open/migrate.h"
#include "open/testing.h"
#include "store/error.h"
#include "store/migrations.h"

namespace bx::open {
namespace {

using testing::exec;
using testing::memory;
using testing::kCurrentLayout;
using testing::layout_of;
using testing::query_text;
using testing::run_sql_files;

// Makes a store as it stood at the given version: the version 5 schema, each step up to that
// version, then that version's own data. The data comes last because it is written for the layout
// the steps produce. Version 8 is the default branch, so any other number gives a version 8 store
// too.
store::Connection fixture(int version) {
  store::Connection c = memory();
  switch (version) {
    case 5: run_sql_files(c, {"schema_v5.sql", "data_v5.sql"}); break;
    case 6: run_sql_files(c, {"schema_v5.sql", "step_v6.sql", "data_v6.sql"}); break;
    case 7: run_sql_files(c, {"schema_v5.sql", "step_v6.sql", "step_v7.sql", "data_v7.sql"}); break;
    default: run_sql_files(c, {"schema_v5.sql", "step_v6.sql", "step_v7.sql", "step_v8.sql", "data_v8.sql"});
  }
  return c;
}

TEST(Migrate, EveryOlderVersionEndsInTheCurrentLayout) {
  // Ladder statements (37, 35, 22, 6) plus one per row to backfill.
  const struct {
    // The terms follow the order of migration_plan: ladder, attachment backfill, ask backfill.
    // Version 6 gives 35 + 2 + 1 = 38. Versions 7 and 8 have no attachment term, since that
    // backfill stops at version 6, while the ask backfill runs up to and including version 8.
    int version;
    size_t plan;
  } cases[] = {{5, 37 + 3 + 3}, {6, 35 + 2 + 1}, {7, 22 + 1}, {8, 6 + 1}};
  for (const auto& c : cases) {
    store::Connection conn = fixture(c.version);
    // The plan is only counted here. migrate_store below builds its own from the same unchanged
    // rows.
    auto plan = migration_plan(conn, c.version);
    ASSERT_TRUE(plan) << c.version;
    EXPECT_EQ(plan->size(), c.plan) << c.version;
    ASSERT_TRUE(migrate_store(conn, c.version)) << c.version;
    EXPECT_EQ(layout_of(conn), kCurrentLayout) << c.version;
    EXPECT_EQ(query_text(conn, "SELECT storage_version FROM sync_meta"), std::to_string(store::kStorageVersion)) << c.version;
  }
}

TEST(Migrate, Version5CarriesItsValuesOver) {
  store::Connection c = fixture(5);
  ASSERT_TRUE(migrate_store(c, 5));
  // NULL is shown as a dash and rows are joined with a bar, so a value that was not carried over
  // stays visible in the expected text.
  EXPECT_EQ(query_text(c, "SELECT id || ' ' || ifnull(content_type, '-') || ' ' || ifnull(sha256, '-') || "
                          "' ' || ifnull(created_at, '-') FROM attachments ORDER BY id"),
            "a1 image/png abc 2024-01-01T00:00:00.000Z|a2 image/jpeg - -|a3 text/plain - -|"
            "a4 text/plain - -");
  // Values that are not ask fields stay in extra: t4 keeps its start_date, and t3 keeps an extra
  // that is an array and not an object. The comparison is on text, so the key order in t1 counts
  // as well.
  EXPECT_EQ(query_text(c, "SELECT id || ' ' || ifnull(ask_state, '-') || ' ' || ifnull(ask_options, '-') || "
                          "' ' || ifnull(ask_answer, '-') || ' ' || ifnull(ask_expires_at, '-') || ' ' || "
                          "extra FROM tasks ORDER BY id"),
            "t1 open - - - {\"a\":1,\"c\":3,\"b\":2}|"
            "t2 - - - - {\"x\":1}|"
            "t3 - - - - [1,2]|"
            "t4 - - - - {\"start_date\":\"2024-01-02\"}|"
            "t5 - [\"yes\",\"no\"] yes - {}|"
            "t6 - - - - {}");
  // Refused restores of name-based task ids become creates the server knows;
  // every other restore is gone.
  EXPECT_EQ(query_text(c, "SELECT op_id || ' ' || kind || ' ' || ifnull(error, '-') || ' ' || base || ' ' || "
                          "tries FROM oplog ORDER BY seq"),
            "o1 create - {\"~server_known\":1} 2|o5 set - {} 0");
  EXPECT_EQ(query_text(c, "SELECT resync || ' ' || local_rev || ' ' || write_rev || ' ' || hlc_last || ' ' "
                          "|| db_uuid FROM sync_meta"),
            "1 3 7 0000000000010000 db-v5");
  EXPECT_EQ(query_text(c, "SELECT stream_id || ' ' || cursor || ' ' || acked || ' ' || shared FROM sync_streams"),
            "l1 5 4 0");
}

TEST(Migrate, LaterVersionsOnlyTakeTheStepsAboveThem) {
  store::Connection v6 = fixture(6);
  ASSERT_TRUE(migrate_store(v6, 6));
  EXPECT_EQ(query_text(v6, "SELECT id || ' ' || ifnull(content_type, '-') || ' ' || ifnull(sha256, '-') || ' ' "
                           "|| ifnull(created_at, '-') FROM attachments ORDER BY id"),
            "a1 application/pdf 0123 -|a2 - - 2024-02-02T00:00:00.000Z");
  // The ask value now sits in its own column and extra is left as an empty object, which shows
  // that the backfill moves values and does not copy them.
  EXPECT_EQ(query_text(v6, "SELECT ask_answered_at || ' ' || extra FROM tasks"), "2024-02-02T00:00:00.000Z {}");
  EXPECT_EQ(query_text(v6, "SELECT resync FROM sync_meta"), "1");
  EXPECT_EQ(query_text(v6, "SELECT request_id FROM request_receipts"), "r1");

  store::Connection v7 = fixture(7);
  ASSERT_TRUE(migrate_store(v7, 7));
  // No attachment backfill above version 6.
  EXPECT_EQ(query_text(v7, "SELECT ifnull(sha256, '-') || ' ' || state FROM attachments"), "- local");
  // Version 7 is above the limit of the attachment backfill but within that of the ask backfill,
  // so ask_state is still filled in.
  EXPECT_EQ(query_text(v7, "SELECT ask_state FROM tasks"), "answered");
  EXPECT_EQ(query_text(v7, "SELECT delete_event || ' ' || hold_until FROM oplog"), "ev1 20");

  store::Connection v8 = fixture(8);
  ASSERT_TRUE(migrate_store(v8, 8));
  EXPECT_EQ(query_text(v8, "SELECT ask_state || ' ' || assignee_user_id || ' ' || extra FROM tasks"), "open u2 {}");
  EXPECT_EQ(query_text(v8, "SELECT resync FROM sync_meta"), "0");  // the resync step is below 8
  EXPECT_EQ(query_text(v8, "SELECT access_epoch FROM list_members_cache"), "e1");
}

TEST(Migrate, AFailedStepLeavesTheStoreAsItWas) {
  store::Connection c = fixture(5);
  // Adding the column by hand makes the ladder's own step for sha256 fail with a duplicate column,
  // after the transaction has begun.
  exec(c, "ALTER TABLE attachments ADD COLUMN sha256 TEXT");
  // Taken after the manual change, so the comparison below expects that extra column to remain.
  const auto before = layout_of(c);
  const auto s = migrate_store(c, 5);
  ASSERT_FALSE(s);
  EXPECT_EQ(store::fmt_store_error(s.error()), "sqlite: duplicate column name: sha256");
  EXPECT_EQ(layout_of(c), before);
  EXPECT_EQ(query_text(c, "SELECT storage_version || ' ' || resync FROM sync_meta"), "5 0");
  // A completed migration from version 5 leaves no restore operations, as the test above shows.
  // All four being here means that the changes to the log were rolled back or never ran.
  EXPECT_EQ(query_text(c, "SELECT count(*) FROM oplog WHERE kind = 'restore'"), "4");
}

// SQLite keeps a blob as a blob even in a text column, so each damaged row is stored without
// complaint and fails only when a backfill reads it. The reads happen in migration_plan, before
// run_in_transaction is reached, so the version is still 5. The index in the error is the
// zero-based result column of the backfill's query.
TEST(Migrate, AnUnreadableColumnFailsBeforeAnythingIsWritten) {
  const struct {
    const char* damage;
    const char* error;
  } cases[] = {
      {"INSERT INTO tasks (id, extra) VALUES (X'7439', '{\"ask_state\":\"x\"}')",
       "sqlite: invalid column type blob at index 0"},
      {"INSERT INTO tasks (id, fv, extra) VALUES ('t9', X'7B7D', '{\"x\":1}')",
       "sqlite: invalid column type blob at index 1"},
      {"INSERT INTO attachments (id, extra) VALUES ('a9', X'33')",
       "sqlite: invalid column type blob at index 1"},
  };
  for (const auto& k : cases) {
    store::Connection c = fixture(5);
    exec(c, k.damage);
    const auto s = migrate_store(c, 5);
    ASSERT_FALSE(s) << k.damage;
    EXPECT_EQ(store::fmt_store_error(s.error()), k.error);
    EXPECT_EQ(query_text(c, "SELECT storage_version FROM sync_meta"), "5");
  }
}

TEST(Migrate, CurrentAndNewerStoresOnlyGetTheLateColumn) {
  for (int64_t version : {store::kStorageVersion, store::kStorageVersion + 3}) {
    store::Connection c = fixture(8);
    // Brings the fixture to the current layout first, so that the members cache made below is the
    // only difference the migration has to repair.
    ASSERT_TRUE(migrate_store(c, 8));
    // A members cache made before it had the epoch column.
    exec(c, "DROP TABLE list_members_cache");
    exec(c, "CREATE TABLE list_members_cache (list_id TEXT NOT NULL, user_id TEXT NOT NULL, display_name "
            "TEXT NOT NULL, role TEXT NOT NULL, joined_at TEXT NOT NULL, PRIMARY KEY (list_id, user_id))");
    // Dropping the table dropped its index too, so it is made again; the late step adds a column
    // and the layout must match in full.
    exec(c, "CREATE INDEX list_members_cache_list ON list_members_cache (list_id)");
    const std::string set_version = "UPDATE sync_meta SET storage_version = " + std::to_string(version);
    exec(c, set_version.c_str());

    auto plan = migration_plan(c, version);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->empty());
    ASSERT_TRUE(migrate_store(c, version));
    EXPECT_EQ(layout_of(c), kCurrentLayout);
    // A version above the current one is kept as it is and not lowered.
    EXPECT_EQ(query_text(c, "SELECT storage_version FROM sync_meta"), std::to_string(version));
    ASSERT_TRUE(migrate_store(c, version));  // present now: nothing to add
  }

  store::Connection broken = fixture(8);
  ASSERT_TRUE(migrate_store(broken, 8));
  exec(broken, "DROP TABLE list_members_cache");
  // The plan is empty at the current version, so this error comes from the late column step, which
  // needs the table to exist.
  const auto s = migrate_store(broken, store::kStorageVersion);
  ASSERT_FALSE(s);
  EXPECT_EQ(store::fmt_store_error(s.error()), "sqlite: no such table: list_members_cache");
}

}  // namespace
}  // namespace bx::open
