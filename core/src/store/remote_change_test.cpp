/*
 * Checks the lenient reading of server records and the delete verdict, feeding JSON literals
 * through the real parser and comparing whole structures. The odd inputs matter most here: they
 * pin down which default a wrong or missing member gets.
 */
#include "store/remote_change.h"

#include <gtest/gtest.h>

#include "json/scanner.h"

namespace bx::store {
namespace {

using json::Value;

// A text that does not parse fails the test but still yields a null value, so the caller goes on
// without dereferencing an empty result.
Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

TEST(RemoteChange, JsonText) {
  const Value twelve(12), str("a\"b"), arr = parse("[1,true]");
  EXPECT_EQ(json_text(nullptr), "undefined");
  const Value null;
  EXPECT_EQ(json_text(&null), "undefined");
  EXPECT_EQ(json_text(&twelve), "12");
  EXPECT_EQ(json_text(&str), "a\"b");
  EXPECT_EQ(json_text(&arr), "[1,true]");
}

TEST(RemoteChange, ReadsAChange) {
  // The input packs the edge cases together: a numeric id, a version given as a string, which is
  // dropped, a title named twice, and 18446744073709551615, which lies above INT64_MAX.
  const RemoteChange c = read_remote_change(parse(
      R"({"entity_type":"task","entity_id":7,"op":"delete","fields":{"title":"T","deleted_at":"x"},)"
      R"("field_versions":{"title":3,"b":"4","c":2.7,"d":-1.9,"e":18446744073709551615,"title":5},)"
      R"("field_hlc":{"a":null,"b":5,"c":"0000000000010000"},"created_at":"2024-01-02T03:04:05.678Z"})"));
  EXPECT_EQ(c.entity_type, "task");
  EXPECT_EQ(c.entity_id, "7");
  EXPECT_EQ(c.op, "delete");
  EXPECT_EQ(c.fields, (FieldMap{{"title", Value("T")}, {"deleted_at", Value("x")}}));
  // Numbers only; floats truncate, huge integers saturate, the later name wins.
  EXPECT_EQ(c.field_versions,
            (RemoteVersions{{"c", 2}, {"d", -1}, {"e", INT64_MAX}, {"title", 5}}));
  EXPECT_EQ(c.field_hlc, (RemoteStamps{{"a", ""}, {"b", "5"}, {"c", "0000000000010000"}}));
  EXPECT_EQ(c.created_at, 1704164645678);
}

TEST(RemoteChange, OddMembersReadAsDefaults) {
  // Four ways to have nothing usable: members of the wrong type, an empty object, an array, and
  // null. The last two show that a record which is no object at all reads like an empty one.
  for (const char* text : {R"({"op":5,"fields":[1],"field_versions":[],"created_at":12})", R"({})", "[1]", "null"}) {
    const RemoteChange c = read_remote_change(parse(text));
    EXPECT_EQ(c.op, "upsert") << text;
    EXPECT_EQ(c.entity_type, "undefined") << text;
    EXPECT_TRUE(c.fields.empty()) << text;
    EXPECT_TRUE(c.field_versions.empty()) << text;
    EXPECT_EQ(c.created_at, std::nullopt) << text;
  }
  EXPECT_EQ(read_remote_change(parse(R"({"created_at":"not a time"})")).created_at, std::nullopt);

  // The row has no field_hlc, which must read as an empty map.
  const SnapshotRow r = read_snapshot_row(
      parse(R"({"entity_type":"list","entity_id":"l","fields":{"title":"L"},"field_versions":{"title":1}})"));
  EXPECT_EQ(r.entity_id, "l");
  EXPECT_EQ(r.fields, (FieldMap{{"title", Value("L")}}));
  EXPECT_EQ(r.field_versions, (RemoteVersions{{"title", 1}}));
  EXPECT_TRUE(r.field_hlc.empty());
}

// deleted_at has three states: nullopt leaves the field out, Value() sets it to JSON null, and a
// text marks a deletion. The first two must give the same verdict for an upsert.
TEST(RemoteChange, IsDelete) {
  struct Case {
    const char* op;
    std::optional<Value> deleted_at;
    bool is_delete;
  } cases[] = {
      {"delete", std::nullopt, true},        {"upsert", std::nullopt, false}, {"upsert", Value(), false},
      {"upsert", Value("2024-01-01"), true}, {"remove", Value("2024-01-01"), false},
  };
  for (const Case& k : cases) {
    RemoteChange c = new_remote_change("task", "t", {});
    c.op = k.op;
    if (k.deleted_at) c.fields.set("deleted_at", *k.deleted_at);
    EXPECT_EQ(change_is_delete(c), k.is_delete) << k.op;
  }
  const RemoteChange d = remote_delete_change("step", "s");
  EXPECT_EQ(d.op, "delete");
  EXPECT_TRUE(d.fields.empty());
  EXPECT_EQ(d.created_at, std::nullopt);
}

}  // namespace
}  // namespace bx::store
