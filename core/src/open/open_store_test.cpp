#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hlc/id_gen.h"
#include "open/open_store.h"
#include "open/testing.h"
#include "store/sync_meta.h"
#include "store/migrations.h"

namespace bx::open {
namespace {

using legacy::testing::read_test_file;
using legacy::testing::SeqIds;
using testing::exec;
using testing::memory;
using testing::kCurrentLayout;
using testing::layout_of;
using testing::query_text;
using testing::run_sql_files;

// One database with its own id source, which can be opened more than once to imitate later starts.
// The ids count up from id-1, so expected rows can name them. The result holds the retirement
// record or the error of the latest open.
struct Opened {
  store::Connection conn = memory();
  SeqIds ids;
  store::StoreResult<LegacyRetirement> result = LegacyRetirement{};

  void open(const LegacyTexts& texts, std::string tz = "Europe/Paris") {
    // The reader refers to the caller's texts, which is sound because open_store calls it before
    // returning and does not keep it.
    auto r = open_store(conn, [&] { return texts; }, StoreSeed{"db-new", "2024-03-01", std::move(tz), &ids});
    if (r) result = std::move(r->retirement);
    else result = err(std::move(r).error());
  }
};

TEST(OpenStore, AFirstStartWithoutOlderFilesWritesTheDefaultStore) {
  Opened o;
  o.open({});
  ASSERT_TRUE(o.result) << o.result.error().detail();
  EXPECT_EQ(*o.result, legacy_renames());
  EXPECT_EQ(o.result->renames.size(), 3u);
  EXPECT_TRUE(o.result->writes.empty());
  EXPECT_EQ(layout_of(o.conn), kCurrentLayout);
  // The last statement of write_new_store bumps the revisions, and the expected result is a
  // write_rev of 1 with local_rev still 0.
  EXPECT_EQ(query_text(o.conn, "SELECT storage_version || ' ' || db_uuid || ' ' || account_state || ' ' || "
                               "local_rev || ' ' || write_rev FROM sync_meta"),
            std::to_string(store::kStorageVersion) + " db-new anonymous 0 1");
  // The inbox takes id-1, the first id drawn from the source.
  EXPECT_EQ(query_text(o.conn, "SELECT id || ' ' || title || ' ' || kind FROM lists"), "id-1 Inbox inbox");
  EXPECT_EQ(query_text(o.conn, "SELECT count(*) FROM settings"), "13");
  EXPECT_EQ(query_text(o.conn, "SELECT value FROM settings WHERE id = 'sorts'"), "[]");
  EXPECT_EQ(query_text(o.conn, "SELECT key FROM device ORDER BY key"),
            "collapsed|inbox_seen_at|onboarding|reminder_prompt_seen|sync.engine|theme");
  EXPECT_EQ(query_text(o.conn, "SELECT count(*) FROM oplog"), "0");

  auto meta = store::load_sync_meta(o.conn);
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, store::default_sync_meta());

  // The next open finds the store and only migrates: nothing is written twice.
  o.open({});
  // The same Opened is used again, so this open meets the header written by the first one and
  // takes the migration path.
  ASSERT_TRUE(o.result);
  EXPECT_EQ(*o.result, legacy_renames());
  EXPECT_EQ(query_text(o.conn, "SELECT count(*) FROM lists"), "1");
  // A second write of the store would have bumped this again.
  EXPECT_EQ(query_text(o.conn, "SELECT write_rev FROM sync_meta"), "1");
}

TEST(OpenStore, TodoJsonFormatsAndTheirRetirement) {
  const struct {
    const char* file;
    const char* copy;  // the extra backup written, if any
  } cases[] = {{"todo_v2.json", "app:/data/todo.json.v2.bak"},
               {"todo_v3.json", "app:/data/todo.json.v3.bak"},
               {"todo_v4.json", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = read_test_file(std::string("legacy/") + c.file);
    Opened o;
    // tasks.json is never read when todo.json is there, yet is retired too.
    o.open({text, "not even json", std::nullopt});
    ASSERT_TRUE(o.result) << o.result.error().detail();
    // The renames do not depend on which texts were there or on their format; only the list of
    // writes does.
    EXPECT_EQ(o.result->renames, legacy_renames().renames);
    if (c.copy) {
      ASSERT_EQ(o.result->writes.size(), 1u);
      EXPECT_EQ(o.result->writes[0].first, c.copy);
      // The copy holds the text exactly as it was read, not a rewritten form of the parsed
      // project.
      EXPECT_EQ(o.result->writes[0].second, text);
    } else {
      EXPECT_TRUE(o.result->writes.empty());
    }
    EXPECT_EQ(query_text(o.conn, "SELECT storage_version FROM sync_meta"), std::to_string(store::kStorageVersion));
  }

  Opened v4;
  v4.open({read_test_file("legacy/todo_v4.json"), std::nullopt, std::nullopt});
  ASSERT_TRUE(v4.result);
  store::Connection& c = v4.conn;
  EXPECT_EQ(query_text(c, "SELECT id FROM lists ORDER BY rowid"), "l-inbox|l-proj|l-misc|l-side");
  EXPECT_EQ(query_text(c, "SELECT name || ' ' || color FROM labels ORDER BY rowid"),
            "urgent default|work default");
  // No sync.json was given, so no field versions are known and fv is an empty object.
  EXPECT_EQ(query_text(c, "SELECT title || ' ' || is_done || ' ' || created_at || ' ' || anchor_day || ' ' || "
                          "next_id || ' ' || reminder_on || ' ' || fv || ' ' || extra FROM tasks WHERE id = 't-1'"),
            "Write report 1 1699990000000 31 t-2 1 {} {}");
  // The time zone comes from the seed, not from the older file.
  EXPECT_EQ(query_text(c, "SELECT added_tz FROM today_entries ORDER BY rowid"), "Europe/Paris|Europe/Paris");
  EXPECT_EQ(query_text(c, "SELECT id || ' ' || kind FROM home_order ORDER BY position"),
            "g-work group|g-home group|l-misc list|l-side list");
  EXPECT_EQ(query_text(c, "SELECT value FROM device WHERE key = 'collapsed'"), R"(["g-work"])");
  EXPECT_EQ(query_text(c, "SELECT value FROM settings WHERE id = 'reminders'"), "false");
  EXPECT_EQ(query_text(c, "SELECT url FROM links ORDER BY rowid"), "HTTPS://example.com/a/b|http://example.com/e");
}

TEST(OpenStore, TasksJsonPlansEveryTaskForToday) {
  Opened o;
  o.open({std::nullopt, read_test_file("legacy/tasks.json"), std::nullopt}, "Asia/Tokyo");
  ASSERT_TRUE(o.result) << o.result.error().detail();
  EXPECT_EQ(query_text(o.conn, "SELECT title FROM tasks ORDER BY rowid"), "First|Numbered|No id|Empty id");
  // The date and the zone are both the seed's, here 2024-03-01 and Asia/Tokyo. Ordering by
  // position gives four entries, one for each title above, so tasks without a usable id are
  // planned too.
  EXPECT_EQ(query_text(o.conn, "SELECT local_date || ' ' || added_tz FROM today_entries ORDER BY position"),
            "2024-03-01 Asia/Tokyo|2024-03-01 Asia/Tokyo|2024-03-01 Asia/Tokyo|2024-03-01 Asia/Tokyo");
}

TEST(OpenStore, ASyncedOlderAccountResumesWithItsOutboxFirst) {
  Opened o;
  const std::string todo = read_test_file("legacy/todo_v3.json");
  o.open({todo, std::nullopt, read_test_file("legacy/sync_synced.json")});
  ASSERT_TRUE(o.result) << o.result.error().detail();
  store::Connection& c = o.conn;

  // The new inbox took the server's id; rows the server knows keep its keys.
  EXPECT_EQ(query_text(c, "SELECT id || ' ' || position FROM lists ORDER BY rowid"),
            "srv-inbox a0|l-a a5|l-b a6");
  // Each field version is a pair of the number the older client knew and an empty clock stamp, as
  // row_upsert writes them.
  EXPECT_EQ(query_text(c, "SELECT position || ' ' || fv FROM tasks WHERE id = 't-a'"),
            R"(a3 {"list_id":[1,""],"title":[3,""]})");
  EXPECT_EQ(query_text(c, "SELECT id || ' ' || task_id || ' ' || label_id FROM task_labels"), "tl-1 t-a lab-1");

  // The sequence of the log is the order in which the operations were put in the outbox. Older
  // entries stay ahead of those the reconciliation adds; among the later ones the list and label
  // are created before the task, step and task label, and removals come last. The set of t-a's
  // title has base 3, the version stored in its fv above. The hlc is joined directly to base, so a
  // stamp that was not empty would show up before the brace.
  EXPECT_EQ(query_text(c, "SELECT kind || ' ' || entity || ':' || entity_id || ' ' || state || ' ' || tries || ' ' "
                          "|| created_at || ' ' || hlc || base FROM oplog ORDER BY seq"),
            "set task:t-a inflight 0 0 {\"note\":2}|"
            "move task:t-b inflight 0 0 {}|"
            "create list:l-b inflight 0 0 {}|"
            "create label:lab-1 inflight 0 0 {}|"
            "set task:t-a inflight 0 0 {\"title\":3}|"
            "create task:t-b inflight 0 0 {}|"
            "create step:s-1 inflight 0 0 {}|"
            "add task_label:tl-1 inflight 0 0 {}|"
            "remove today_entry:te-gone inflight 0 0 {}|"
            "delete task:t-gone inflight 0 0 {}");
  EXPECT_EQ(query_text(c, "SELECT fields FROM oplog WHERE entity = 'label'"), R"({"color":"default","name":"shop"})");
  // The staged row keeps its own fields and versions apart from the live tables.
  EXPECT_EQ(query_text(c, "SELECT entity_type || ' ' || entity_id || ' ' || fields || ' ' || field_versions "
                          "FROM snapshot_stage"),
            R"(task r1 {"title":"R"} {"title":2})");

  // The snapshot column carries the token, the place to go on from and the cursors, while the rows
  // themselves are in the stage table checked above.
  EXPECT_EQ(query_text(c, "SELECT storage_version || ' ' || local_rev || ' ' || write_rev || ' ' || resync || ' ' "
                          "|| replica_id || ' ' || snapshot FROM sync_meta"),
            std::to_string(store::kStorageVersion) + R"( 0 1 1 ../../api/account {"token":"snap-1","after":"p2","cursors":{"a":1,"b":2}})");
  auto meta = store::load_sync_meta(c);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->account_state, store::AccountState::Synced);
  EXPECT_EQ(meta->user, (store::User{"u1", "a@example.com"}));
  EXPECT_EQ(meta->cursors, (store::StreamMap<int64_t>{{"s1", 5}}));
  EXPECT_EQ(meta->last_error, "timeout");
  // write_new_store clears this part of the metadata whatever the older record held.
  EXPECT_FALSE(meta->older);

  ASSERT_EQ(o.result->writes.size(), 1u);
  EXPECT_EQ(o.result->writes[0], (std::pair<std::string, std::string>{"app:/data/todo.json.v3.bak", todo}));
}

// With the state at confirm, open_store skips the reconciliation. The log then holds just the
// entry from the older outbox, and the inbox keeps its generated id although the shadow has a
// server inbox; in the synced case above it took the server's id.
TEST(OpenStore, AnAccountNotYetPastConfirmIsNotReconciled) {
  Opened o;
  o.open({read_test_file("legacy/todo_v3.json"), std::nullopt,
          R"({"account_state":"confirm","outbox":[{"op_id":"o1","entity":"task","entity_id":"t-a","kind":"set"}],)"
          R"("shadow":{"list:srv":{"entity":"list","id":"srv","fields":{"kind":"inbox"}}}})"});
  ASSERT_TRUE(o.result);
  EXPECT_EQ(query_text(o.conn, "SELECT op_id FROM oplog"), "o1");
  EXPECT_EQ(query_text(o.conn, "SELECT id FROM lists WHERE kind = 'inbox'"), "id-1");
}

TEST(OpenStore, AFailedFirstStartWritesNothingAndRetiresNothing) {
  const std::string todo = read_test_file("legacy/todo_v4.json");
  // The first five cases fail while the texts are read, before a statement is built. The last one
  // fails inside the transaction, after the schema statements have run, so it is the case that
  // shows the rollback.
  const struct {
    LegacyTexts texts;
    const char* error;  // the start of the display text
  } cases[] = {
      {{"{\"version\":4,", std::nullopt, std::nullopt}, "bad format: todo.json: "},
      {{R"({"version":5,"lists":[],"tasks":[]})", std::nullopt, std::nullopt},
       "bad format: todo.json is not format 2, 3 or 4"},
      {{std::nullopt, "[1,", std::nullopt}, "bad format: tasks.json: "},
      {{std::nullopt, "{}", std::nullopt}, "bad format: tasks.json is not a list"},
      {{todo, std::nullopt, "not json"}, "bad format: sync.json: "},
      // Two outbox entries with one op id: refused by the log's unique key.
      {{todo, std::nullopt,
        R"({"outbox":[{"op_id":"x","entity":"task","entity_id":"t-1"},{"op_id":"x","entity":"task","entity_id":"t-1"}]})"},
       "sqlite: UNIQUE constraint failed: oplog.op_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Opened o;
    o.open(c.texts);
    ASSERT_FALSE(o.result);
    // Only the start is compared, because the parser's own message follows the file name.
    EXPECT_TRUE(store::fmt_store_error(o.result.error()).starts_with(c.error))
        << store::fmt_store_error(o.result.error());
    // sqlite_master lists every table and index, so zero means that not even the schema was left
    // behind. The next open then finds no store and can read the older files again.
    EXPECT_EQ(query_text(o.conn, "SELECT count(*) FROM sqlite_master"), "0");
  }
}

TEST(OpenStore, ExistingStoresAreMigratedAndTheirOlderTextsIgnored) {
  Opened o;
  run_sql_files(o.conn, {"schema_v5.sql", "data_v5.sql"});
  o.open({read_test_file("legacy/todo_v4.json"), std::nullopt, std::nullopt});
  ASSERT_TRUE(o.result) << o.result.error().detail();
  EXPECT_EQ(*o.result, legacy_renames());
  EXPECT_EQ(layout_of(o.conn), kCurrentLayout);
  EXPECT_EQ(query_text(o.conn, "SELECT id FROM lists"), "l1");
  EXPECT_EQ(query_text(o.conn, "SELECT storage_version || ' ' || db_uuid FROM sync_meta"), std::to_string(store::kStorageVersion) + " db-v5");

  Opened newer;
  run_sql_files(newer.conn, {"schema_v5.sql", "step_v6.sql", "step_v7.sql", "step_v8.sql", "data_v8.sql"});
  const std::string newer_version = std::to_string(store::kStorageVersion + 3);
  // Marks the store as three versions newer than this code knows; opening it must succeed and
  // leave that number alone.
  exec(newer.conn, ("UPDATE sync_meta SET storage_version = " + newer_version).c_str());
  newer.open({});
  ASSERT_TRUE(newer.result);
  EXPECT_EQ(query_text(newer.conn, "SELECT storage_version FROM sync_meta"), newer_version);
}

TEST(OpenStore, AStoreTooOldToMigrateIsWrittenOver) {
  Opened o;
  run_sql_files(o.conn, {"schema_v5.sql"});
  // Version 4 is one below the oldest that can be migrated, so open_store treats the database as
  // if it had no store, though its tables exist.
  exec(o.conn, "INSERT INTO sync_meta (id, storage_version, db_uuid) VALUES (1, 4, 'db-v4')");
  exec(o.conn, "INSERT INTO lists (id, title, kind, position) VALUES ('old', 'Old', 'user', 'a0')");
  o.open({});
  ASSERT_TRUE(o.result) << o.result.error().detail();
  EXPECT_EQ(layout_of(o.conn), kCurrentLayout);
  // The version reaches the current one, but the identity stays db-v4: the header row already
  // there keeps its uuid and the seed's db-new is not used.
  EXPECT_EQ(query_text(o.conn, "SELECT storage_version || ' ' || db_uuid FROM sync_meta"), std::to_string(store::kStorageVersion) + " db-v4");
  // The old list row survives beside the new inbox, so writing over a store adds to its tables and
  // does not empty them.
  EXPECT_EQ(query_text(o.conn, "SELECT id FROM lists ORDER BY rowid"), "old|id-1");
}

TEST(OpenStore, NewIdsAreVersion7) {
  store::Connection c = memory();
  auto ids = hlc::IdGen::from_entropy(1700000000000);
  // An empty reader stands for no older files, so the default store is written and its inbox takes
  // an id from the real generator.
  auto r = open_store(c, {}, StoreSeed{ids.new_entity_id(), "2024-03-01", "UTC", &ids});
  ASSERT_TRUE(r);
  const std::string id = query_text(c, "SELECT id FROM lists");
  ASSERT_EQ(id.size(), 36u);
  // In the 36-character form of a UUID the version digit follows 8 hex digits, a dash, 4 digits
  // and a dash, which puts it at index 8 + 1 + 4 + 1 = 14.
  EXPECT_EQ(id[14], '7');
}

}  // namespace
}  // namespace bx::open
