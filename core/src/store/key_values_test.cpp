/*
 * Checks the key-value readers and writers against an in-memory store. Values go in through the
 * real statements or, for states those cannot produce, through raw SQL, and come back through the
 * readers or as raw column text. Each test opens its own store, so none depends on another's rows.
 */
#include "store/key_values.h"

#include <gtest/gtest.h>

#include <string>

#include "json/scanner.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::store {
namespace {


// The bytes are copied into a string because the query ends with this function.
std::string stored_text(Connection& c, std::string_view sql) {
  auto q = c.query(sql);
  EXPECT_TRUE(q && *q->next());
  return q ? std::string(q->row().column_bytes(0)) : std::string();
}

// The return type must be void for ASSERT_TRUE to compile here. A failure ends only this helper;
// the calling test is marked failed but goes on.
void exec(Connection& c, std::string_view sql) {
  ASSERT_TRUE(commit_statements(c, {Statement{SqlText(std::string(sql)), {}}}));
}

TEST(DeviceValues, StoredAsCompactTextAndReadBack) {
  Connection c = testing::current_memory_store();
  const json::Value v = testing::parse_json(R"( {"b": 1, "a": [true, null, "x\ny"], "c": {"z": -2}} )");
  ASSERT_TRUE(commit_statements(c, {put_device_value("theme", v)}));
  // Reading the raw text shows what parsing would hide: the spaces are gone and the members keep
  // their order b, a, c.
  EXPECT_EQ(stored_text(c, "SELECT value FROM device WHERE key = 'theme'"),
            R"({"b":1,"a":[true,null,"x\ny"],"c":{"z":-2}})");
  auto got = get_device_value(c, "theme");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, v);

  // A second put on the same key must replace the row, where a plain insert would hit the primary
  // key.
  ASSERT_TRUE(commit_statements(c, {put_device_value("theme", json::Value("dark"))}));
  EXPECT_EQ(**get_device_value(c, "theme"), json::Value("dark"));
  ASSERT_TRUE(commit_statements(c, {delete_device_value("theme")}));
  auto gone = get_device_value(c, "theme");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST(DeviceValues, DamagedValueReadsAsNullNotAbsent) {
  Connection c = testing::current_memory_store();
  // Four ways to end up with null: an empty text, broken JSON, a real JSON null and a blob, which
  // is refused as it is not a text.
  exec(c, "INSERT INTO device (key, value) VALUES ('empty', ''), ('bad', '{oops'), ('null', 'null'), "
          "('blob', x'7b7d')");
  for (const char* key : {"empty", "bad", "null", "blob"}) {
    auto got = get_device_value(c, key);
    ASSERT_TRUE(got) << key;
    // The row exists, so the optional is filled; only the value inside it is null.
    ASSERT_TRUE(*got) << key;
    EXPECT_TRUE((*got)->is_null()) << key;
  }
}

TEST(KeyValues, ReadsEitherTableWithItsKeyColumn) {
  Connection c = testing::current_memory_store();
  ASSERT_TRUE(commit_statements(c, {put_setting("add_to_top", json::Value(true)),
                                    put_setting("sort/l1", testing::parse_json(R"({"by":"title"})")),
                                    put_device_value("onboarding", json::Value(2))}));
  // The tombstone is set by raw SQL after the puts, because put_setting would clear it.
  exec(c, "UPDATE settings SET deleted_at = '2024-01-01T00:00:00.000Z' WHERE id = 'add_to_top'");
  exec(c, "INSERT INTO device (key, value) VALUES ('broken', 'nope')");

  auto settings = read_key_values(c, KeyValueTable::Settings);
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, (KeyValues{{"add_to_top", json::Value(true)}, {"sort/l1", testing::parse_json(R"({"by":"title"})")}}));

  auto device = read_key_values(c, KeyValueTable::Device);
  ASSERT_TRUE(device);
  // The count also requires that a new store starts with no device values of its own.
  ASSERT_EQ(device->size(), 2u);
  EXPECT_EQ(*device->find("onboarding"), json::Value(2));
  EXPECT_TRUE(device->find("broken")->is_null());

  // One value by its key: a tombstoned setting still reads.
  auto one = get_key_value(c, KeyValueTable::Settings, "add_to_top");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(**one, json::Value(true));
  // This key was written to the device table only, so finding it here would mean the wrong table
  // was read.
  auto missing = get_key_value(c, KeyValueTable::Settings, "onboarding");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST(KeyValues, PutSettingResetsTheWholeRow) {
  Connection c = testing::current_memory_store();
  // Fills the columns that put_setting does not name, so that the checks below can see them return
  // to their defaults: a null deleted_at and {} for fv and extra.
  exec(c, "INSERT INTO settings (id, value, deleted_at, fv, extra) VALUES ('s', '1', 'x', '{\"value\":[3,\"h\"]}', "
          "'{\"~held\":true}')");
  ASSERT_TRUE(commit_statements(c, {put_setting("s", json::Value(2))}));
  auto q = c.query("SELECT value, deleted_at IS NULL, fv, extra FROM settings WHERE id = 's'");
  ASSERT_TRUE(q && *q->next());
  EXPECT_EQ(q->row().column_bytes(0), "2");
  EXPECT_EQ(q->row().column_int64(1), 1);
  EXPECT_EQ(q->row().column_bytes(2), "{}");
  EXPECT_EQ(q->row().column_bytes(3), "{}");
}

TEST(KeyValues, SqliteFailuresKeepTheirText) {
  // This store has no tables, unlike the one from current_memory_store, so both reads must fail.
  auto c = open_memory_store();
  ASSERT_TRUE(c);
  auto got = get_device_value(*c, "k");
  ASSERT_FALSE(got);
  EXPECT_EQ(fmt_store_error(got.error()), "sqlite: no such table: device");
  auto all = read_key_values(*c, KeyValueTable::Settings);
  ASSERT_FALSE(all);
  EXPECT_EQ(fmt_store_error(all.error()), "sqlite: no such table: settings");
}

}  // namespace
}  // namespace bx::store
