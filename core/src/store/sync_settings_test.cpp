/*
 * Exercises the two directions between "setting" rows and the local settings: rows from a download
 * folded into the settings map and the "sync.settings" record, and the settings written back out
 * as keys and values. The merge tests build rows with setting_row, run them through merge, and
 * compare the record and the settings as JSON text, so the order of keys in an expected string
 * matters. The record keeps, for a key, the id of its row with a version and stamp, and it decides
 * whether an incoming row is taken.
 */
#include "store/sync_settings.h"

#include <gtest/gtest.h>

#include "store/test_support.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "store/key_values.h"
#include "store/op_test_support.h"
#include "store/row_test_support.h"

namespace bx::store {
namespace {

using json::Value;


// Without a key the row must be recognised by its id. Without v both the version and the stamp are
// left out, so the change says nothing about how new its value is. The stamp is the same for every
// versioned row, so the cases differ by id and version alone.
RemoteChange setting_row(std::string id, std::optional<std::string> key, Value value, std::optional<int64_t> v,
                         std::string op = "upsert") {
  RemoteChange c = new_remote_change("setting", std::move(id), {});
  if (key) c.fields.set("key", Value(*key));
  c.fields.set("value", std::move(value));
  if (v) {
    c.field_versions["value"] = *v;
    c.field_hlc["value"] = "00000000000a0000";
  }
  c.op = std::move(op);
  return c;
}

struct Merged {
  bool changed;
  std::string record;    // "sync.settings", or "-" when absent
  std::string settings;  // the settings map as JSON
};

// Runs one merge from a known start. The device map is emptied first, so an empty record text
// means that no record exists, not that one is an empty object. The operations go straight into
// the working set and are not written to the store. A failed load aborts because the helper has to
// return a value.
Merged merge(std::string_view record, std::string_view settings, std::vector<RemoteChange> rows,
             std::vector<Op> ops = {}) {
  Connection c = testing::current_memory_store();
  auto loaded = load_working_set(c, "UTC");
  if (!loaded) abort();
  WorkingSet& set = *loaded;
  set.device = FieldMap();
  if (!record.empty()) set.device.set(kSyncSettingsKey, testing::parse_json(record));
  set.settings = FieldMap::from_value(testing::parse_json(settings));
  set.ops = std::move(ops);
  // The merge edits the set in place, so the record and the settings are read only after it
  // returns.
  const bool changed = merge_sync_settings(set, rows);
  const Value* r = set.device.find(kSyncSettingsKey);
  return {changed, r ? json::to_string(*r) : "-", json::to_string(set.settings.to_value())};
}

TEST(SyncSettings, NewerVersionsAndOtherRowsAreTaken) {
  // The record starts on r1 at version 2 while the settings start empty, so "{}" in a result shows
  // that no value was written.
  const std::string rec = R"({"add_to_top":{"id":"r1","v":2,"hlc":""}})";
  struct Case {
    const char* what;
    RemoteChange row;
    bool changed;
    const char* record;
    const char* settings;
  };
  // The row id is weighed before the version: r0 at version 1 replaces r1 at version 2, while r2
  // at version 9 is turned away. Within r1 the version decides, and a row without one is taken and
  // drops the number from the record. A value of the wrong type still moves the record to version
  // 5 but leaves the setting alone.
  const Case cases[] = {
      {"newer", setting_row("r1", "add_to_top", Value(true), 3), true,
       R"({"add_to_top":{"id":"r1","v":3,"hlc":"00000000000a0000"}})", R"({"add_to_top":true})"},
      {"same version", setting_row("r1", "add_to_top", Value(true), 2), false, rec.c_str(), "{}"},
      {"an older row, at a lower version", setting_row("r0", "add_to_top", Value(true), 1), true,
       R"({"add_to_top":{"id":"r0","v":1,"hlc":"00000000000a0000"}})", R"({"add_to_top":true})"},
      {"a newer row", setting_row("r2", "add_to_top", Value(true), 9), false, rec.c_str(), "{}"},
      {"no version", setting_row("r1", "add_to_top", Value(true), std::nullopt), true,
       R"({"add_to_top":{"id":"r1","hlc":""}})", R"({"add_to_top":true})"},
      {"key found by id", setting_row("r1", std::nullopt, Value(true), 5), true,
       R"({"add_to_top":{"id":"r1","v":5,"hlc":"00000000000a0000"}})", R"({"add_to_top":true})"},
      {"not a boolean", setting_row("r1", "add_to_top", Value("yes"), 5), true,
       R"({"add_to_top":{"id":"r1","v":5,"hlc":"00000000000a0000"}})", "{}"},
      {"a delete", setting_row("r1", "add_to_top", Value(true), 9, "delete"), false, rec.c_str(), "{}"},
      {"unknown row without key", setting_row("r7", std::nullopt, Value(true), 9), false, rec.c_str(), "{}"},
  };
  for (const Case& k : cases) {
    const Merged m = merge(rec, "{}", {k.row});
    EXPECT_EQ(m.changed, k.changed) << k.what;
    EXPECT_EQ(m.record, k.record) << k.what;
    EXPECT_EQ(m.settings, k.settings) << k.what;
  }
}

TEST(SyncSettings, APendingLocalChangeHoldsTheServersValue) {
  const std::string rec = R"({"star_to_top":{"id":"r1","v":2,"hlc":""}})";
  // The operation writes the same row r1 that the download brings. The record therefore stays at
  // version 2, the value of version 4 waits under "held", and the local false remains in the
  // settings.
  const std::vector<Op> ops{testing::op("o1", OpKind::Set, "setting", "r1", {{"value", Value(false)}})};
  const Merged held = merge(rec, R"({"star_to_top":false})", {setting_row("r1", "star_to_top", Value(true), 4)}, ops);
  EXPECT_TRUE(held.changed);
  EXPECT_EQ(held.record, R"({"star_to_top":{"id":"r1","v":2,"hlc":"","held":{"id":"r1","v":4,)"
                         R"("hlc":"00000000000a0000","value":true}}})");
  EXPECT_EQ(held.settings, R"({"star_to_top":false})");
  // A second value no newer than the held one changes nothing; nor does one
  // without a version.
  for (std::optional<int64_t> v : {std::optional<int64_t>(4), std::optional<int64_t>()}) {
    // Starts from the record that already holds version 4, so a row at 4 or without a version must
    // leave the held true in place.
    const Merged again = merge(held.record, "{}", {setting_row("r1", "star_to_top", Value(false), v)}, ops);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.record, held.record);
  }
  // A dead operation holds nothing.
  std::vector<Op> dead = ops;
  dead[0].state = OpState::Dead;
  EXPECT_EQ(merge(rec, "{}", {setting_row("r1", "star_to_top", Value(true), 4)}, dead).settings,
            R"({"star_to_top":true})");
}

// Devices that each made a row for one key, before either heard of the
// other's, all end on the older row (the smaller id) and its value, whatever
// they hear first and whatever they still have to push.
TEST(SyncSettings, EveryDeviceKeepsTheOlderRowOfAKey) {
  // r1 has the smaller id but the lower version, 2 against 3, so these cases would fail if
  // versions were compared across rows.
  const RemoteChange r1 = setting_row("r1", "smart_lists", testing::parse_json(R"({"important":false})"), 2);
  const RemoteChange r2 = setting_row("r2", "smart_lists", testing::parse_json(R"({"important":true})"), 3);
  const std::string on_r1 = R"({"smart_lists":{"id":"r1","v":2,"hlc":"00000000000a0000"}})";
  // An edit of r2 still in the log does not keep the device on r2.
  const Op set_r2 = testing::op("o2", OpKind::Set, "setting", "r2", {{"value", Value(true)}});
  const Op create_r1 = testing::op("o1", OpKind::Create, "setting", "r1", {{"value", Value(false)}});
  struct Case {
    const char* what;
    const char* record;
    const char* settings;
    std::vector<RemoteChange> rows;
    std::vector<Op> ops;
  };
  const char* on_r2 = R"({"smart_lists":{"id":"r2","v":3,"hlc":""}})";
  const Case cases[] = {
      {"on the newer row, hearing the older", on_r2, R"({"show_important":true})", {r1}, {}},
      {"on the older row, hearing the newer", on_r1.c_str(), R"({"show_important":false})", {r2}, {}},
      {"hearing both, the newer last", "", "{}", {r1, r2}, {}},
      {"hearing both, the older last", "", "{}", {r2, r1}, {}},
      {"an edit of the newer row still to push", on_r2, R"({"show_important":true})", {r1}, {set_r2}},
  };
  for (const Case& k : cases) {
    const Merged m = merge(k.record, k.settings, k.rows, k.ops);
    EXPECT_EQ(m.record, on_r1) << k.what;
    EXPECT_EQ(m.settings, R"({"show_important":false})") << k.what;
  }
  // A row made here and not yet confirmed stands as well: its create will
  // reach the server, where it is the older one.
  const Merged own = merge(R"({"smart_lists":{"id":"r1"}})", "{}", {r2}, {create_r1});
  EXPECT_FALSE(own.changed);
  EXPECT_EQ(own.record, R"({"smart_lists":{"id":"r1"}})");
  // One whose create was refused never reaches the server: the server's row
  // stands instead.
  std::vector<Op> refused{create_r1};
  refused[0].state = OpState::Dead;
  EXPECT_EQ(merge(R"({"smart_lists":{"id":"r1"}})", "{}", {r2}, refused).record,
            R"({"smart_lists":{"id":"r2","v":3,"hlc":"00000000000a0000"}})");
}

TEST(SyncSettings, SmartListsAndSortsReachTheirLocalSettings) {
  // Parts of the value are judged one by one: "all" is not a boolean, so show_all keeps its true,
  // while "important" still arrives.
  const Merged smart = merge("", R"({"show_all":true})",
                             {setting_row("r1", "smart_lists", testing::parse_json(R"({"important":false,"all":"x"})"), 1)});
  EXPECT_EQ(smart.settings, R"({"show_all":true,"show_important":false})");

  const std::string sorts = R"({"sorts":[{"list_id":"A","by":"title","reverse":false},)"
                            R"({"list_id":"B","by":"due","reverse":true}]})";
  // The list's old entry is taken out and the new one appended, so A ends up after B. A "reverse"
  // of 1 is not a boolean and becomes false.
  EXPECT_EQ(merge("", sorts, {setting_row("r2", "sort/A", testing::parse_json(R"({"by":"created","reverse":1})"), 1)}).settings,
            R"({"sorts":[{"list_id":"B","by":"due","reverse":true},{"list_id":"A","by":"created","reverse":false}]})");
  // Without a "by" the list's sort goes and none comes.
  EXPECT_EQ(merge("", sorts, {setting_row("r2", "sort/A", testing::parse_json(R"({"reverse":true})"), 1)}).settings,
            R"({"sorts":[{"list_id":"B","by":"due","reverse":true}]})");
}

TEST(SyncSettings, WritesWhatTheLocalSettingsSay) {
  EXPECT_TRUE(write_sync_settings(FieldMap()).empty());
  // Covers the values that are dropped or filled in: a text for star_to_top yields no key, a sort
  // without a list_id yields none, and list B without a "by" yields null. A "reverse" that is
  // missing or not a boolean becomes false.
  const FieldMap settings = FieldMap::from_value(
      testing::parse_json(R"({"confirm_delete":false,"add_to_top":true,"star_to_top":"no","show_planned":true,)"
            R"("sorts":[{"list_id":"A","by":"title","reverse":"yes"},{"by":"due"},{"list_id":"B"}]})"));
  std::string got;
  // Joins the pairs in the order they come, so the test also pins that order, which is ascending
  // by key.
  for (const auto& [key, value] : write_sync_settings(settings)) got += key + "=" + json::to_string(value) + " ";
  EXPECT_EQ(got, R"(add_to_top=true confirm_delete=false smart_lists={"planned":true} )"
                 R"(sort/A={"by":"title","reverse":false} sort/B={"by":null,"reverse":false} )");
}

}  // namespace
}  // namespace bx::store
