/*
 * Pins down the stored JSON of the sync records from both sides: which texts each reader accepts,
 * the exact error for those it refuses, and the exact bytes written. Texts are parsed first and
 * then handed to the typed readers, whose results are compared either as error messages or as
 * whole records. The last test feeds written text back through the readers. The tests share only
 * two small helpers and no state, so they can run in any order.
 */
#include "store/sync_records.h"

#include <gtest/gtest.h>

#include <string>

#include "json/scanner.h"

namespace bx::store {
namespace {

// Uses EXPECT because ASSERT needs a function that returns void. After a failed parse the caller
// gets a default value and carries on, with the offending text already in the log.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The error text of a reader, or "ok".
template <class R>
std::string outcome(const R& r) {
  // Works for every reader's result, since it needs only the test for success and the error's
  // message.
  return r ? "ok" : r.error().message;
}

// One table covers the readers so that their shared rules show up side by side: unknown members
// are skipped, names match by exact case, and an integer member takes -1 but not 5.0. The messages
// are compared in full, so a change of wording in the shared reader fails here too.
TEST(SyncRecords, ReadingRulesAndErrorTexts) {
  struct Case {
    const char* record;
    const char* json;
    const char* expected;
  };
  // In the array cases the reported length has two meanings. With too few elements it is the index
  // of the first slot that cannot be filled, so ["u1"] gives 1 and a parked row of four gives 6
  // because slots 4 and 5 have defaults. With too many it is the whole length, 3 for a user and 10
  // for a parked row. The integer 9223372036854775808 is one past the largest int64_t and fails as
  // a value, not as a type.
  const Case cases[] = {
      {"user", R"({"id":"u1","email":"e1"})", "ok"},
      {"user", R"({"id":"u1","email":"e1","name":"x"})", "ok"},
      {"user", R"(["u1","e1"])", "ok"},
      {"user", R"({"id":"u1"})", "missing field `email`"},
      {"user", R"({"id":"u1","email":null})", "invalid type: null, expected a string"},
      {"user", R"({"ID":"u1","Email":"e1"})", "missing field `id`"},
      {"user", R"(["u1","e1","x"])", "invalid length 3, expected fewer elements in array"},
      {"user", R"(["u1"])", "invalid length 1, expected struct User with 2 elements"},
      {"user", R"(5)", "invalid type: integer `5`, expected struct User"},
      {"user", R"(null)", "invalid type: null, expected struct User"},
      {"account", R"({"state":"empty","lists":-1,"tasks":0})", "ok"},
      {"account", R"({"state":"empty","lists":2,"tasks":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {"account", R"({"state":"empty","lists":2})", "missing field `tasks`"},
      {"account", R"(["empty",1])", "invalid length 2, expected struct AccountCounts with 3 elements"},
      {"account", R"("x")", "invalid type: string \"x\", expected struct AccountCounts"},
      {"import", R"({"job_id":"j","state":"running"})", "ok"},
      {"import", R"(["j"])", "invalid length 1, expected struct ImportJob with 2 elements"},
      {"upload", R"({"upload_id":"u","expected_state":"empty","name_suffix":"","rows":[]})", "ok"},
      {"upload", R"({"upload_id":"u","expected_state":"empty","name_suffix":"","rows":[{"entity":"task","id":"t"}]})",
       "missing field `fields`"},
      {"upload", R"(["u","empty","",[["task","t",{}]]])", "ok"},
      {"upload", R"(["u","empty",""])", "invalid length 3, expected struct Upload with 4 elements"},
      {"upload", R"({"upload_id":"u","expected_state":"empty","name_suffix":"","rows":[["task","t"]]})",
       "invalid length 2, expected struct WireRow with 3 elements"},
      {"upload", R"({"upload_id":"u","expected_state":"empty","name_suffix":"","rows":[{"entity":"task","id":"t","fields":[]}]})",
       "invalid type: sequence, expected a map"},
      {"upload", R"({"upload_id":"u","expected_state":"empty","name_suffix":"","rows":{}})",
       "invalid type: map, expected a sequence"},
      {"parked", R"([])", "ok"},
      {"parked", R"([{"entity":"task","id":"t1","op":"upsert","fields":{},"tries":3}])", "ok"},
      {"parked", R"([{"entity":"task","id":"t1","op":"upsert","fields":{},"tries":3},{"entity":"task","id":"t2","op":"upsert","fields":{}}])",
       "missing field `tries`"},
      {"parked", R"([{"entity":"task","id":"t1","op":"upsert","fields":{},"tries":9223372036854775808}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"parked", R"([{"entity":"t","id":"i","op":"o","fields":{},"field_versions":{"a":"1"},"tries":0}])",
       "invalid type: string \"1\", expected i64"},
      {"parked", R"([{"entity":"t","id":"i","op":"o","fields":{},"field_hlc":{"a":1},"tries":0}])",
       "invalid type: integer `1`, expected a string"},
      {"parked", R"([{"entity":"t","id":"i","op":"o","fields":{},"tries":0,"undo_blocked":null}])",
       "invalid type: null, expected a boolean"},
      {"parked", R"([{"entity":"t","id":"i","op":"o","fields":{},"tries":0,"at":null}])", "ok"},
      {"parked", R"([["t","i","o",{},{},{},0]])", "ok"},
      {"parked", R"([["t","i","o",{},{},{},0,true,5]])", "ok"},
      {"parked", R"([["t","i","o",{}]])", "invalid length 6, expected struct ParkedRow with 9 elements"},
      {"parked", R"([["t","i","o",{},{},{},0,true,5,1]])", "invalid length 10, expected fewer elements in array"},
      {"parked", R"({})", "invalid type: map, expected a sequence"},
      {"older", R"({"token":null,"after":null,"done":true})", "ok"},
      {"older", R"({"done":false})", "ok"},
      {"older", R"({"token":"x"})", "missing field `done`"},
      {"older", R"({"token":1,"done":true})", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    const json::Value v = parse(c.json);
    const std::string_view r = c.record;
    std::string got;
    // The final else takes "older", so a misspelt record name in the table would be read as an
    // OlderTier and not be reported as unknown.
    if (r == "user") got = outcome(user_from_json(v));
    else if (r == "account") got = outcome(account_counts_from_json(v));
    else if (r == "import") got = outcome(import_job_from_json(v));
    else if (r == "upload") got = outcome(upload_from_json(v));
    else if (r == "parked") got = outcome(parked_rows_from_json(v));
    else got = outcome(older_tier_from_json(v));
    EXPECT_EQ(got, c.expected) << c.record << " " << c.json;
  }
}

TEST(SyncRecords, PositionalFormReadsLikeTheObject) {
  EXPECT_EQ(*user_from_json(parse(R"(["u1","e1"])")), (User{"u1", "e1"}));
  // Each slot holds a different value, so two members exchanged in the field table would show up
  // in the checks below. The extra spaces show that whitespace between elements does not matter.
  auto parked = parked_rows_from_json(parse(R"([["task","t",  "delete",{"a":1},{"b":2},{"c":"h"},4,true,9]])"));
  // These two stop the test on failure, because front() below needs a successful read and at least
  // one row.
  ASSERT_TRUE(parked);
  ASSERT_EQ(parked->size(), 1u);
  const ParkedRow& p = parked->front();
  EXPECT_EQ(p.fields, FieldMap({{"a", json::Value(1)}}));
  EXPECT_EQ(p.field_versions, (SortedInts{{"b", 2}}));
  EXPECT_EQ(p.field_hlc, (SortedTexts{{"c", "h"}}));
  EXPECT_EQ(p.tries, 4);
  EXPECT_TRUE(p.undo_blocked);
  EXPECT_EQ(p.at, 9);
}

TEST(SyncRecords, WrittenForms) {
  // The row is copied out because the read result is a temporary that ends with this statement.
  ParkedRow p = parked_rows_from_json(parse(R"([{"entity":"task","id":"t1","op":"upsert","fields":{},"tries":3}])"))
                    ->front();
  EXPECT_FALSE(p.undo_blocked);
  EXPECT_EQ(p.at, std::nullopt);
  // Absent maps come back as {} since they are written even when empty, whereas a false
  // undo_blocked and a missing at are left out. Rows read from the short form therefore grow when
  // they are written again.
  EXPECT_EQ(record_text(p),
            R"({"entity":"task","id":"t1","op":"upsert","fields":{},"field_versions":{},"field_hlc":{},"tries":3})");
  // Zero is still written for tries, as only undo_blocked and at are conditional.
  p.tries = 0;
  p.undo_blocked = true;
  p.at = 5;
  // Both kinds of map are filled with the later key first. The field map must keep z before a,
  // while the two sorted maps must come out with a first.
  p.fields = FieldMap({{"z", json::Value(1)}, {"a", json::Value("x")}});
  p.field_versions = {{"z", 2}, {"a", 1}};
  p.field_hlc = {{"b", "0000000000010000"}, {"a", ""}};
  EXPECT_EQ(record_text(p),
            R"({"entity":"task","id":"t1","op":"upsert","fields":{"z":1,"a":"x"},"field_versions":{"a":1,"z":2},)"
            R"("field_hlc":{"a":"","b":"0000000000010000"},"tries":0,"undo_blocked":true,"at":5})");
  EXPECT_EQ(parked_rows_text({}), "[]");

  // Only token is required in the object form. The missing after then appears as null in the
  // written text, and kind does not appear at all.
  auto snap = snapshot_from_text(R"({"token":"tk"})");
  ASSERT_TRUE(snap);
  EXPECT_EQ(*snap, (Snapshot{"tk", std::nullopt, {}, std::nullopt}));
  EXPECT_EQ(record_text(*snap), R"({"token":"tk","after":null,"cursors":{}})");
  // A null kind reads as none, so it takes the assignment below to make it appear in the output.
  // The cursors also change from b, a to a, b.
  snap = snapshot_from_text(R"({"token":"tk","after":"p2","kind":null,"cursors":{"b":2,"a":1}})");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->kind, std::nullopt);
  snap->kind = "full";
  EXPECT_EQ(record_text(*snap), R"({"token":"tk","after":"p2","cursors":{"a":1,"b":2},"kind":"full"})");

  EXPECT_EQ(record_text(User{"u\"1", "a\\b\x01\x1f\b\t\n\f\r\x7f"}),
            "{\"id\":\"u\\\"1\",\"email\":\"a\\\\b\\u0001\\u001f\\b\\t\\n\\f\\r\x7f\"}");
  EXPECT_EQ(record_text(AccountCounts{"has_data", -1, 7}), R"({"state":"has_data","lists":-1,"tasks":7})");
  EXPECT_EQ(record_text(ImportJob{"j", "done"}), R"({"job_id":"j","state":"done"})");
  EXPECT_EQ(record_text(OlderTier{std::nullopt, "a", false}), R"({"token":null,"after":"a","done":false})");
  EXPECT_EQ(record_text(Upload{"u", "empty", "", {WireRow{"task", "t", FieldMap({{"title", json::Value("x")}})}}}),
            R"({"upload_id":"u","expected_state":"empty","name_suffix":"","rows":[{"entity":"task","id":"t","fields":{"title":"x"}}]})");
}

TEST(SyncRecords, SnapshotFromTextNeverFails) {
  // In order: no text, empty text, broken JSON, JSON null, an object without token, and an array
  // too short to reach after. Each stands for a different exit or reader error, and all must look
  // alike to the caller.
  for (std::optional<std::string_view> text :
       {std::optional<std::string_view>(), std::optional<std::string_view>(""), std::optional<std::string_view>("{"),
        std::optional<std::string_view>("null"), std::optional<std::string_view>(R"({"after":"x"})"),
        std::optional<std::string_view>(R"(["tk"])")})
    EXPECT_EQ(snapshot_from_text(text), std::nullopt) << text.value_or("(absent)");
  // The positional form needs "after"; cursors and kind default.
  EXPECT_EQ(snapshot_from_text(R"(["tk",null])"), (Snapshot{"tk", std::nullopt, {}, std::nullopt}));
  EXPECT_EQ(snapshot_from_text(R"(["tk","a",{"s":3},"streams"])"), (Snapshot{"tk", "a", {{"s", 3}}, "streams"}));
}

TEST(SyncRecords, EveryRecordSurvivesItsOwnText) {
  // The value 1.5 checks that a fractional number inside a field map keeps its value through the
  // text.
  const Upload upload{"u", "has_data", "s", {WireRow{"list", "l", FieldMap({{"n", json::Value(1.5)}})}}};
  EXPECT_EQ(*upload_from_json(parse(record_text(upload))), upload);
  // Negative numbers are legal for both a version and at. The false undo_blocked is not written,
  // so equality after the round trip also relies on the reader's default.
  const ParkedRow parked{"step", "s", "remove", FieldMap(), {{"x", -3}}, {{"x", "h"}}, 20, false, -9};
  // Two equal rows are written and the second is compared, which shows that reading continues
  // correctly past the first element.
  EXPECT_EQ(parked_rows_from_json(parse(parked_rows_text(std::vector<ParkedRow>{parked, parked})))->at(1), parked);
  const OlderTier older{"t", std::nullopt, true};
  EXPECT_EQ(*older_tier_from_json(parse(record_text(older))), older);
}

}  // namespace
}  // namespace bx::store
