/*
 * Checks the path of a row into SQLite and back. Value conversions are run as tables of input and
 * expected output, the upsert is compared as SQL text plus parameters, and then both are used
 * together: rows are written through run_in_transaction into an in-memory store and their columns
 * read back by name with read_columns. The remaining tests cover the row helpers and the lenient
 * readers for integers and JSON. No test relies on state left by another, since rows and
 * connections are built inside the test that uses them.
 */
#include "store/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/scanner.h"
#include "json/writer.h"
#include "store/readers.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx::store {
namespace {

using json::Value;


// The ends of the signed 64-bit range, where conversions from huge floats and large unsigned
// numbers are expected to stop instead of wrapping round.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Several cases pin the detour through a 64-bit float. The integer 9007199254740993 is 2^53 + 1,
// which a double cannot hold, so it is stored as 9007199254740992. For the same reason the largest
// unsigned number becomes the text 18446744073709551616, which is 2^64. Negative zero keeps its
// sign in text, and 1e21 is written out in full where JavaScript itself would switch to an
// exponent.
TEST(Codec, EncodeColumnValue) {
  const SqlValue null;
  auto text = [](const char* s) { return SqlValue::text(s); };
  struct Case {
    ColumnType type;
    std::optional<Value> value;  // none: the field is absent
    SqlValue want;
  } cases[] = {
      {ColumnType::Text, Value(5), text("5")},
      {ColumnType::Text, Value(2.5), text("2.5")},
      {ColumnType::Text, Value(1e21), text("1000000000000000000000")},
      {ColumnType::Text, Value(-0.0), text("-0")},
      {ColumnType::Text, Value(3.0), text("3")},
      {ColumnType::Text, Value(1e-7), text("0.0000001")},
      {ColumnType::Text, Value(0.1), text("0.1")},
      {ColumnType::Text, Value(-7), text("-7")},
      {ColumnType::Text, Value(1.2345678901234568e20), text("123456789012345683968")},
      {ColumnType::Text, Value(uint64_t(18446744073709551615u)), text("18446744073709551616")},
      {ColumnType::Text, testing::parse_json("[1, null, [2, 3]]"), text("1,,2,3")},
      {ColumnType::Text, testing::parse_json("[[], {\"a\": 1}, true]"), text(",[object Object],true")},
      {ColumnType::Text, testing::parse_json("{\"a\": 1}"), text("[object Object]")},
      {ColumnType::Text, Value(true), text("true")},
      {ColumnType::Text, Value("plain"), text("plain")},
      {ColumnType::Text, Value(), null},
      {ColumnType::Text, std::nullopt, null},
      {ColumnType::Integer, Value(3.9), SqlValue::integer(3)},
      {ColumnType::Integer, Value(-3.9), SqlValue::integer(-3)},
      {ColumnType::Integer, Value("3"), null},
      {ColumnType::Integer, Value(1e300), SqlValue::integer(kMax)},
      {ColumnType::Integer, Value(-1e300), SqlValue::integer(kMin)},
      {ColumnType::Integer, Value(uint64_t(1) << 63), SqlValue::integer(kMax)},
      {ColumnType::Integer, Value(int64_t(9007199254740993)), SqlValue::integer(9007199254740992)},
      {ColumnType::Integer, Value(true), null},
      {ColumnType::Integer, Value(std::numeric_limits<double>::infinity()), null},
      {ColumnType::Integer, std::nullopt, null},
      {ColumnType::Bool, Value(true), SqlValue::integer(1)},
      {ColumnType::Bool, Value(false), SqlValue::integer(0)},
      {ColumnType::Bool, Value(1), SqlValue::integer(0)},
      {ColumnType::Bool, Value("true"), SqlValue::integer(0)},
      {ColumnType::Bool, testing::parse_json("{}"), SqlValue::integer(0)},
      {ColumnType::Bool, Value(), null},
      {ColumnType::Real, Value(2.5), SqlValue::real(2.5)},
      {ColumnType::Real, Value(3), SqlValue::real(3.0)},
      {ColumnType::Real, Value("2.5"), null},
      {ColumnType::Real, Value(false), null},
      {ColumnType::Json, testing::parse_json("{\"a\": [1, 2.0, \"x\"]}"), text("{\"a\":[1,2.0,\"x\"]}")},
      {ColumnType::Json, Value("s"), text("\"s\"")},
      {ColumnType::Json, Value(false), text("false")},
      {ColumnType::Json, Value(), null},
  };
  for (const auto& c : cases) {
    // An empty optional becomes a null pointer, while a present Value() becomes a pointer to a
    // JSON null. The two reach the encoder differently but must both end as SQL NULL.
    const Value* v = c.value ? &*c.value : nullptr;
    EXPECT_EQ(encode_column_value(c.type, v), c.want)
        << int(c.type) << " " << (v ? json::to_string(*v) : "absent");
  }
}

// Text in a number column must be a plain decimal number from end to end. A sign, an exponent and
// a missing digit group on one side of the point are accepted (".5", "5.", "+5E1"), but spaces,
// hex, a bare point and names such as "inf" give null. Range matters too: "1e400" overflows and
// gives null, while "1e-400" underflows to zero and so reads as false in a Bool column. Text that
// is not a number counts as true there, even the word "false".
TEST(Codec, DecodeColumnValue) {
  // JSON has no infinity, so a stored one is expected to come back as null.
  const double inf = std::numeric_limits<double>::infinity();
  auto text = [](std::string s) { return SqlValue::text(std::move(s)); };
  struct Case {
    SqlValue stored;
    ColumnType type;
    Value want;
  } cases[] = {
      {SqlValue::null(), ColumnType::Text, Value()},
      {SqlValue::integer(-42), ColumnType::Text, Value("-42")},
      {SqlValue::real(3.0), ColumnType::Text, Value("3")},
      {SqlValue::real(0.1), ColumnType::Text, Value("0.1")},
      {SqlValue::real(1e21), ColumnType::Text, Value("1000000000000000000000")},
      {text("abc"), ColumnType::Text, Value("abc")},
      {text("a\xff" "b\xe2\x82"), ColumnType::Text, Value("a\xef\xbf\xbd" "b\xef\xbf\xbd")},
      // Each maximal invalid sequence becomes one U+FFFD.
      {text("\xe0\x80x"), ColumnType::Text, Value("\xef\xbf\xbd\xef\xbf\xbdx")},
      {text("\xf0\x9f\x98"), ColumnType::Text, Value("\xef\xbf\xbd")},
      {text("\xed\xa0\x80"), ColumnType::Text, Value("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
      {text("\xf0\x9f\x98\x80"), ColumnType::Text, Value("\xf0\x9f\x98\x80")},
      {SqlValue::blob({1}), ColumnType::Text, Value()},
      {SqlValue::integer(42), ColumnType::Json, Value("42")},
      {text("{\"a\":[1]}"), ColumnType::Json, testing::parse_json("{\"a\":[1]}")},
      {text(""), ColumnType::Json, Value()},
      {text("nope"), ColumnType::Json, Value()},
      {text("null"), ColumnType::Json, Value()},
      {SqlValue::integer(5), ColumnType::Integer, Value(5)},
      {SqlValue::integer(kMin), ColumnType::Integer, Value(kMin)},
      {SqlValue::real(2.5), ColumnType::Integer, Value(2.5)},
      {SqlValue::real(inf), ColumnType::Real, Value()},
      {text("12"), ColumnType::Integer, Value(12.0)},
      {text("-1.5e2"), ColumnType::Real, Value(-150.0)},
      {text("x"), ColumnType::Integer, Value()},
      {text(".5"), ColumnType::Real, Value(0.5)},
      {text("5."), ColumnType::Real, Value(5.0)},
      {text("+5E1"), ColumnType::Real, Value(50.0)},
      {text(" 5"), ColumnType::Real, Value()},
      {text("1e"), ColumnType::Real, Value()},
      {text("0x10"), ColumnType::Real, Value()},
      {text("."), ColumnType::Real, Value()},
      {text("Infinity"), ColumnType::Real, Value()},
      {text("inf"), ColumnType::Real, Value()},
      {text("1e400"), ColumnType::Real, Value()},
      {SqlValue::blob({}), ColumnType::Integer, Value()},
      {SqlValue::integer(0), ColumnType::Bool, Value(false)},
      {SqlValue::integer(2), ColumnType::Bool, Value(true)},
      {SqlValue::real(0.0), ColumnType::Bool, Value(false)},
      {SqlValue::real(0.5), ColumnType::Bool, Value(true)},
      {text("false"), ColumnType::Bool, Value(true)},
      {text("0"), ColumnType::Bool, Value(false)},
      {text("-0.0e3"), ColumnType::Bool, Value(false)},
      {text("1e-400"), ColumnType::Bool, Value(false)},
      {text(""), ColumnType::Bool, Value(true)},
      {text("NaN"), ColumnType::Bool, Value(true)},
      {SqlValue::null(), ColumnType::Bool, Value()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_column_value(c.stored, c.type), c.want) << int(c.type) << " -> " << json::to_string(c.want);
}

// Covers the writer's exact text first, then what the parser does with text the writer would not
// have produced.
TEST(Codec, FieldVersionTexts) {
  FieldVersions fv;
  fv["title"] = {3, "0000000000ff0003"};
  fv["due_date"] = {-1, ""};
  // Added last but expected first in the text: names are ordered by byte value, and "Z" (0x5A)
  // comes before the lower-case letters.
  fv["Z"] = {kMax, "x"};
  EXPECT_EQ(fv_to_text(fv), R"({"Z":[9223372036854775807,"x"],"due_date":[-1,""],"title":[3,"0000000000ff0003"]})");
  EXPECT_EQ(parse_fv_text(fv_to_text(fv)), fv);
  EXPECT_EQ(fv_to_text({}), "{}");

  // One malformed member costs only itself; "title" is still read although "bad" starts with a
  // string instead of a number.
  EXPECT_EQ(parse_fv_text(R"({"title":[3,"h"],"bad":["x",1]})"), (FieldVersions{{"title", {3, "h"}}}));
  // A missing second element leaves the clock text empty, and the version 2.9 is cut to 2.
  EXPECT_EQ(parse_fv_text(R"({"t":[2.9]})"), (FieldVersions{{"t", {2, ""}}}));
  // Truncation goes toward zero, so -2.9 gives -2 and not -3. A second element that is not a
  // string is treated like a missing one.
  EXPECT_EQ(parse_fv_text(R"({"t":[-2.9,5]})"), (FieldVersions{{"t", {-2, ""}}}));
  // Versions beyond the signed range stop at kMax, whether they arrive as an unsigned integer or
  // as a float.
  EXPECT_EQ(parse_fv_text(R"({"t":[18446744073709551615,"h"],"u":[1e300]})"),
            (FieldVersions{{"t", {kMax, "h"}}, {"u", {kMax, ""}}}));
  // When a name occurs twice the last member wins, so "a" ends with version 2. The empty array,
  // the plain number and the object are skipped, the last even though it has a member named "0".
  EXPECT_EQ(parse_fv_text(R"({"a":[1,"x"],"b":[],"c":3,"d":{"0":1},"a":[2,"y"]})"), (FieldVersions{{"a", {2, "y"}}}));
  // The top level has to be an object. Valid JSON of another shape, such as an array or null,
  // yields no versions just like text that does not parse.
  for (std::optional<std::string_view> none : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                               std::optional<std::string_view>("not json"),
                                               std::optional<std::string_view>("[[1]]"),
                                               std::optional<std::string_view>("null")})
    EXPECT_TRUE(parse_fv_text(none).empty());
}

// A label with one field more than its table has columns: "note" has no column, so it is the one
// that must show up in extra.
Row label_row() {
  Row r;
  r.kind = EntityKind::Label;
  r.id = "l1";
  r.fields = {{"name", Value("Work")}, {"color", Value("red")}, {"note", Value("x")}};
  return r;
}

TEST(Codec, UpsertStatement) {
  Row r = label_row();
  r.fv["name"] = {1, "0000000000010000"};
  const Statement st = encode_row_upsert(r);
  EXPECT_EQ(st.sql.view(),
            "INSERT INTO labels (id, name, color, deleted_at, fv, extra) VALUES (?, ?, ?, ?, ?, ?) ON "
            "CONFLICT(id) DO UPDATE SET name = excluded.name, color = excluded.color, deleted_at = "
            "excluded.deleted_at, fv = excluded.fv, extra = excluded.extra");
  // The parameters follow the column list of the SQL above: id, name, color, deleted_at, fv,
  // extra. Both this order and the list must change together.
  EXPECT_EQ(st.params, (std::vector<SqlValue>{SqlValue::text("l1"), SqlValue::text("Work"), SqlValue::text("red"),
                                              SqlValue::null(), SqlValue::text(R"({"name":[1,"0000000000010000"]})"),
                                              SqlValue::text(R"({"note":"x"})")}));

  // Extras keep their order; a field of the same name takes its place, new
  // ones follow, markers stay as they are.
  r.extra = {{"~held", testing::parse_json("{\"a\":1}")}, {"note", Value("old")}, {"theme", Value("blue")}};
  // A second field without a column, this time with no entry of that name in extra yet, so it has
  // to be appended at the end.
  r.fields.set("series_id", Value("s"));
  EXPECT_EQ(encode_row_upsert(r).params.back(),
            SqlValue::text(R"({"~held":{"a":1},"note":"x","theme":"blue","series_id":"s"})"));

  // deleted_at: a string field wins, a null field defers to the row's own,
  // and the field never reaches extra.
  Row d = label_row();
  d.deleted_at = "2024-01-01T00:00:00.000Z";
  // Index 3 is deleted_at for a label, after id, name and color. A new label column in the
  // catalogue would shift it.
  auto deleted = [](const Row& row) { return encode_row_upsert(row).params[3]; };
  EXPECT_EQ(deleted(d), SqlValue::text("2024-01-01T00:00:00.000Z"));
  // A JSON null in the field does not clear the deletion time; the row's own value still stands.
  d.fields.set("deleted_at", Value());
  EXPECT_EQ(deleted(d), SqlValue::text("2024-01-01T00:00:00.000Z"));
  d.fields.set("deleted_at", Value("2025-05-05T00:00:00.000Z"));
  EXPECT_EQ(deleted(d), SqlValue::text("2025-05-05T00:00:00.000Z"));
  // The number 5 is not a string, so it is ignored as a deletion time. With the row's own value
  // reset as well, nothing is left and NULL is bound.
  d.fields.set("deleted_at", Value(5));
  d.deleted_at.reset();
  EXPECT_EQ(deleted(d), SqlValue::null());
  EXPECT_EQ(encode_row_upsert(d).params.back(), SqlValue::text(R"({"note":"x"})"));

  // Local columns come from the local fields only; their names in the synced
  // fields are dropped rather than stored twice.
  Row g;
  g.kind = EntityKind::Group;
  g.id = "g";
  g.fields = {{"title", Value("G")}, {"created_at", Value(1)}};
  // Both names appear in both maps with different values, so a lookup in the wrong map would be
  // visible. The synced title "G" and the local created_at 77 are the ones bound; the synced 1 and
  // the local "ignored" are dropped, and extra stays empty.
  g.local = {{"created_at", Value(77)}, {"title", Value("ignored")}};
  EXPECT_EQ(encode_row_upsert(g).params,
            (std::vector<SqlValue>{SqlValue::text("g"), SqlValue::text("G"), SqlValue::null(), SqlValue::integer(77),
                                   SqlValue::null(), SqlValue::text("{}"), SqlValue::text("{}")}));
  // The SQL text of a kind is the same text every time (one cached statement).
  EXPECT_EQ(encode_row_upsert(g).sql.view().data(), encode_row_upsert(g).sql.view().data());
}

// Reads a row's columns back by name, as the row reader does.
FieldMap read_columns(Connection& c, EntityKind kind, const std::string& id) {
  // A table name cannot be a bound parameter, so it is joined into the text; the id is bound.
  std::string sql = "SELECT * FROM ";
  sql += entity_table(kind);
  sql += " WHERE id = ?";
  auto q = c.query(sql, std::vector<SqlValue>{SqlValue::text(id)});
  EXPECT_TRUE(q && *q->next());
  FieldMap out;
  // The row reads directly from the statement held by q, so it can be used only while q lives and
  // has not been stepped again.
  const ResultRow r = q->row();
  for (int i = 0; i < r.column_count(); ++i) {
    const auto name = r.column_name(i);
    // Catalogue columns are decoded by their declared type, local and synced ones alike.
    if (auto k = entity_column_index(kind, name)) {
      out.set(name, decode_column(r, i, entity_columns(kind)[*k].type));
    } else if (name == "fv" || name == "extra" || name == "deleted_at") {
      // These are kept as raw text so that a test can compare or parse them itself. The id falls
      // through both branches and is left out of the map.
      out.set(name, decode_column(r, i, ColumnType::Text));
    }
  }
  return out;
}

TEST(Codec, TaskRowsRoundTripThroughTheCurrentLayout) {
  Connection c = testing::current_memory_store();
  Row t;
  t.kind = EntityKind::Task;
  t.id = "t1";
  // The length 8 is given explicitly because the string holds a NUL after "Buy"; without it the
  // constructor would stop there. It proves that binding and reading both go by size and not by
  // terminator.
  t.fields = {{"title", Value(std::string("Buy\0milk", 8))},
              {"list_id", Value("inbox")},
              {"is_done", Value(true)},
              {"reminder_on", Value(false)},
              {"ask_options", testing::parse_json("[\"yes\",\"no\"]")},
              {"position", Value("a0")},
              {"start_date", Value("2024-05-01")}};
  // The three local values also test the number path: 1714000000000 does not fit in 32 bits and
  // has to come back unchanged.
  t.local = {{"created_at", Value(1714000000000)}, {"anchor_day", Value(19844)}, {"next_id", Value("t2")}};
  t.fv["title"] = {2, "00018f1a2b3c0000"};
  ASSERT_TRUE(run_in_transaction(c, {encode_row_upsert(t)}));

  FieldMap got = read_columns(c, EntityKind::Task, "t1");
  EXPECT_EQ(*got.find("title"), Value(std::string("Buy\0milk", 8)));
  EXPECT_EQ(*got.find("is_done"), Value(true));
  EXPECT_EQ(*got.find("reminder_on"), Value(false));
  // This column was never set on the row, so it was written as NULL and reads as null, not as
  // false.
  EXPECT_EQ(*got.find("is_starred"), Value());
  EXPECT_EQ(*got.find("ask_options"), testing::parse_json("[\"yes\",\"no\"]"));
  EXPECT_EQ(*got.find("created_at"), Value(1714000000000));
  EXPECT_EQ(*got.find("anchor_day"), Value(19844));
  EXPECT_EQ(*got.find("next_id"), Value("t2"));
  EXPECT_EQ(*got.find("deleted_at"), Value());
  EXPECT_EQ(parse_fv_text(got.find("fv")->as_string()), t.fv);
  // Tasks have no start_date column, so the field is found in extra instead. The text is parsed
  // before comparing, which leaves its formatting out of the check.
  EXPECT_EQ(parse_json_or(got.find("extra")->as_string(), Value()), testing::parse_json(R"({"start_date":"2024-05-01"})"));

  // A second upsert overwrites every column: a local column missing from the
  // row becomes NULL, a tombstone time is stored.
  t.local = {{"next_id", Value("t3")}};
  // With its only uncolumned field gone, the row's extra must shrink to an empty object instead of
  // keeping the old start_date.
  t.fields.erase("start_date");
  t.deleted_at = "2024-06-01T10:00:00.000Z";
  ASSERT_TRUE(run_in_transaction(c, {encode_row_upsert(t)}));
  got = read_columns(c, EntityKind::Task, "t1");
  EXPECT_EQ(*got.find("created_at"), Value());
  EXPECT_EQ(*got.find("anchor_day"), Value());
  EXPECT_EQ(*got.find("next_id"), Value("t3"));
  EXPECT_EQ(*got.find("deleted_at"), Value("2024-06-01T10:00:00.000Z"));
  EXPECT_EQ(*got.find("extra"), Value("{}"));
  // The second upsert has to hit the id conflict and update in place; a count of 2 would mean it
  // had inserted another row.
  auto n = c.query("SELECT count(*) FROM tasks");
  ASSERT_TRUE(n && *n->next());
  EXPECT_EQ(n->row().column_int64(0), 1);
}

// Guards the catalogue against the real schema: a column listed for a kind but absent from its
// table makes the SQL fail to prepare.
TEST(Codec, EveryKindUpsertsIntoItsTable) {
  Connection c = testing::current_memory_store();
  std::vector<Statement> all;
  for (EntityKind k : kEntityKinds) {
    Row r;
    r.kind = k;
    r.id = std::string(entity_kind_name(k)) + "-1";
    // Each column gets the same string whatever its type, placed in the map the encoder reads for
    // it. Local columns put among the synced fields would be stored as NULL.
    for (const Column& col : entity_columns(k)) (col.local ? r.local : r.fields).set(col.name, Value("1"));
    all.push_back(encode_row_upsert(r));
    // The first copy takes the insert path and the second the ON CONFLICT path, so both halves of
    // the statement run for every kind.
    all.push_back(encode_row_upsert(r));
  }
  ASSERT_TRUE(run_in_transaction(c, std::move(all)));
  for (EntityKind k : kEntityKinds) {
    const FieldMap got = read_columns(c, k, std::string(entity_kind_name(k)) + "-1");
    for (const Column& col : entity_columns(k)) {
      // A string is text in Text and Json columns, 0 in Bool ones and
      // NULL in number columns.
      const Value want = col.type == ColumnType::Text || col.type == ColumnType::Json ? Value("1")
                         : col.type == ColumnType::Bool                               ? Value(false)
                                                                                      : Value();
      // For a Json column the string is stored with its quotes and parsed back to the same string,
      // which is why it shares its expectation with Text columns.
      EXPECT_EQ(*got.find(col.name), want) << entity_table(k) << "." << col.name << ": " << json::to_string(*got.find(col.name));
    }
  }
}

TEST(Rows, Helpers) {
  Row r = label_row();
  r.fv["name"] = {4, "h"};
  EXPECT_EQ(row_field(r, "name"), Value("Work"));
  // A missing field reads as JSON null, so callers of row_field cannot tell it from a field that
  // holds null.
  EXPECT_EQ(row_field(r, "missing"), Value());
  EXPECT_EQ(field_version_of(r, "name"), (FieldVersion{4, "h"}));
  // The label has a color but no version for it, and the two are independent: no version is
  // reported rather than a zero one.
  EXPECT_EQ(field_version_of(r, "color"), std::nullopt);
  // Only the version numbers are carried over; the clock text "h" is dropped.
  EXPECT_EQ(clone_field_versions(r), (std::map<std::string, int64_t, std::less<>>{{"name", 4}}));
  // The copy must not share fields with its source, so renaming the copy has to leave the original
  // "Work".
  Row copy = copy_row_record(r);
  copy.fields.set("name", Value("Home"));
  EXPECT_EQ(row_field(r, "name"), Value("Work"));

  EXPECT_EQ(entity_extra_defaults("label", "UTC"), (FieldMap{{"color", Value("default")}}));
  EXPECT_EQ(entity_extra_defaults("today_entry", "Asia/Tokyo"), (FieldMap{{"added_tz", Value("Asia/Tokyo")}}));
  EXPECT_TRUE(entity_extra_defaults("task", "UTC").empty());
  EXPECT_TRUE(is_entity_column(EntityKind::Task, "next_id"));
  EXPECT_TRUE(is_entity_column(EntityKind::Task, "ask_options"));
  // The columns every table has are not catalogue columns. The upsert handles them by hand, so
  // listing them as well would put them in the SQL twice.
  for (const char* common : {"id", "deleted_at", "fv", "extra"}) EXPECT_FALSE(is_entity_column(EntityKind::Task, common));
  EXPECT_FALSE(is_entity_column(EntityKind::Attachment, "mime"));
}

TEST(Codec, JsStringOf) {
  EXPECT_EQ(js_string_of(Value()), "null");
  EXPECT_EQ(js_string_of(Value(false)), "false");
  EXPECT_EQ(js_string_of(Value(kMin)), "-9223372036854775808");
  // An unsigned number within the signed range prints exactly. Above that range it goes through a
  // float, as the encoding table shows with 18446744073709551616.
  EXPECT_EQ(js_string_of(Value(uint64_t(kMax))), "9223372036854775807");
  // Plain notation without exponent makes the text as long as the number: 1e300 has 301 digits.
  EXPECT_EQ(js_string_of(Value(1e300)).size(), 301u);
  // The smallest positive double has its first non-zero digit at the 324th decimal place, hence
  // 323 zeros before the 5.
  EXPECT_EQ(js_string_of(Value(5e-324)), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(int_to_text(0), "0");
  EXPECT_EQ(int_to_text(-12), "-12");
}

// Unlike decode_column_value, this reader trims spaces around a number, including the no-break
// space (160) and the ideographic space (12288). Fractions are truncated and large values
// saturate. "nan" reads as 0, whereas "abc" and "0x10" give no value.
TEST(Readers, ColumnInteger) {
  auto c = open_memory_store();
  ASSERT_TRUE(c);
  auto q = c->query(
      "SELECT 2.9, -2.9, ' 42.7 ', 'abc', NULL, 7, x'00', '\xff', '1e30', 1e300, "
      "char(160) || '42' || char(12288), '-0', 'nan', '0x10'");
  ASSERT_TRUE(q && *q->next());
  const ResultRow r = q->row();
  std::vector<std::optional<int64_t>> got;
  for (int i = 0; i < r.column_count(); ++i) {
    // Index 6 is the BLOB, the one column that is an error and not an empty result. Leaving it out
    // makes the expected list 13 entries long for 14 columns.
    if (i == 6) continue;
    auto v = column_integer(r, i);
    ASSERT_TRUE(v.ok()) << i;
    got.push_back(*v);
  }
  using O = std::optional<int64_t>;
  EXPECT_EQ(got, (std::vector<O>{2, -2, 42, O(), O(), 7, O(), kMax, kMax, 42, 0, 0, O()}));
  auto blob = column_integer(r, 6);
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(fmt_store_error(blob.error()), "sqlite: invalid column type blob at index 6");
  // The columns run from 0 to 13, so 14 is the first index past the end; it has to be reported as
  // an error rather than read as NULL.
  auto beyond = column_integer(r, 14);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(fmt_store_error(beyond.error()), "sqlite: invalid column index 14");
}

// The default stands in only when there is no readable JSON. The text "null" parses, so it gives a
// JSON null and not the default.
TEST(Readers, ParseJsonOr) {
  const Value def = testing::parse_json("{\"d\":1}");
  EXPECT_EQ(parse_json_or(std::nullopt, def), def);
  EXPECT_EQ(parse_json_or("", def), def);
  EXPECT_EQ(parse_json_or("{broken", def), def);
  EXPECT_EQ(parse_json_or("null", def), Value());
  EXPECT_EQ(parse_json_or(" [1,2] ", def), testing::parse_json("[1,2]"));
}

}  // namespace
}  // namespace bx::store
