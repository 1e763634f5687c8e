// The request forms read from buffered values: every fault message, and the
// values read, for queries, view keys, quick-add options and HTTP answers.
#include <gtest/gtest.h>

#include "base/golden_test.h"
#include "json/read.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "protocol/request/http_answer.h"
#include "protocol/request/query.h"
#include "protocol/request/quick_opts.h"
#include "protocol/request/view_key.h"

namespace bx {
namespace {

// Returns "ok" or the text of the fault. T is deduced from the reader passed in, so a case table
// needs only the function's name. The text must be well-formed JSON, since the faults under test
// are the reader's and not the parser's.
template <class T>
std::string fault(std::string_view text, json::ReadResult<T> (*reader)(const json::Value&)) {
  auto v = json::parse_buffered(text);
  EXPECT_TRUE(v) << text;
  auto r = reader(*v);
  return r ? "ok" : r.error().text();
}

struct Case {
  std::string_view text;
  std::string want;
};

// "`a`, `b`, ...": the union's tags in table order.
std::string tags_of(const json::UnionDef& def) {
  std::string s;
  for (const json::VariantDef& v : def.variants) s += (s.empty() ? "`" : ", `") + std::string(v.name) + "`";
  return s;
}

// The fault for a numeric tag equal to the number of rows, the smallest one out of range: for 3
// rows, integer 3 against 0 <= i < 3.
std::string past_the_table(size_t count) {
  return "invalid value: integer `" + std::to_string(count) + "`, expected variant index 0 <= i < " +
         std::to_string(count);
}

// Queries and view keys are read by name and by position, so both are pinned.
TEST(QueryKinds, MatchTheGoldenFile) {
  const json::UnionDef& def = json_def(static_cast<Query*>(nullptr));
  // An assertion that ends the test, because the loop below indexes the variants by every kind up
  // to this count.
  ASSERT_EQ(def.variants.size(), kQueryKindCount);
  std::vector<std::string> lines;
  for (size_t k = 0; k < kQueryKindCount; ++k) {
    const QueryKind kind = QueryKind(k);
    std::string fields;
    for (const json::FieldDef& f : def.variants[k].content.fields) fields += (fields.empty() ? "" : ",") + std::string(f.key);
    // The last column comes from a query with nothing but its kind set, which is enough because
    // only the kind of the resulting key is printed. Inbox, for example, gives its position
    // followed by "inbox since,only_new inbox"; a kind without fields shows "-".
    lines.push_back(std::to_string(k) + " " + std::string(query_kind_name(kind)) + " " +
                    (fields.empty() ? "-" : fields) + " " +
                    std::string(view_kind_name(view_key_for_query(Query::of(kind)).kind)));
  }
  testing::expect_golden("query_kinds.txt", lines,
                         "A line is: position (the numeric tag) name fields view. An existing kind keeps its "
                         "place; a new one goes at the end of QueryKind and of the file.");
}

TEST(ViewKinds, MatchTheGoldenFile) {
  const json::UnionDef& def = json_def(static_cast<ViewKey*>(nullptr));
  ASSERT_EQ(def.variants.size(), kViewKindCount);
  std::vector<std::string> lines;
  for (size_t k = 0; k < kViewKindCount; ++k) {
    const auto fields = def.variants[k].content.fields;
    // Whether a kind has an id is asked of view_kind_has_id and of the reader's table; the two
    // must agree, or a key would be read with an id its kind does not have, or without one it
    // needs.
    EXPECT_EQ(view_kind_has_id(ViewKind(k)), !fields.empty()) << k;
    lines.push_back(std::to_string(k) + " " + std::string(view_kind_name(ViewKind(k))) + " " +
                    (fields.empty() ? "-" : std::string(fields[0].key)));
  }
  testing::expect_golden("view_keys.txt", lines,
                         "A line is: position (the numeric tag) name id-member. An existing kind keeps its place; "
                         "a new one goes at the end of ViewKind and of the file.");
}

TEST(QueryReader, Faults) {
  const std::string names = tags_of(json_def(static_cast<Query*>(nullptr)));
  // Built from the count, as the list of names is built from the table, so that adding a kind does
  // not mean editing the expected messages.
  const std::string past = "{\"type\":" + std::to_string(kQueryKindCount) + "}";
  const std::string unknown = "unknown variant `Home`, expected one of " + names;
  // Tags match exactly, with no folding of case or trimming of spaces. Unknown members are
  // ignored, but a repeated known one is a fault even with the same value, and a bad first tag is
  // reported before its repetition. Integers must be written as integers, so 5.0 is refused, and
  // 9223372036854775808 is one more than an int64_t holds. In the array form lengths are counted
  // after the tag: ["inbox",5,true,1] has length 3 against 2 fields, and ["list"] has length 0.
  const Case cases[] = {
      {R"({"type":"home","x":[1,{"y":null}]})", "ok"},
      {R"(["home"])", "ok"},
      {R"({"type":"Home"})", unknown},
      {R"({"type":" home"})", "unknown variant ` home`, expected one of " + names},
      {R"({"type":"inbox","since":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"inbox","since":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"type":"inbox","since":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"type":"inbox","since":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"inbox","only_new":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"list"})", "missing field `id`"},
      {R"({"type":"list","id":"a","id":"a"})", "duplicate field `id`"},
      {R"({"type":"list","id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"label","id":"x"})", "missing field `label_id`"},
      {R"({"type":"any_task"})", "unknown variant `any_task`, expected one of " + names},
      {R"({"type":"home","type":"home"})", "duplicate field `type`"},
      {R"({"type":"nope","type":"home"})", "unknown variant `nope`, expected one of " + names},
      {past, past_the_table(kQueryKindCount)},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"(null)", "invalid type: null, expected internally tagged enum Query"},
      {R"("home")", "invalid type: string \"home\", expected internally tagged enum Query"},
      {R"(["list"])", "invalid length 0, expected struct variant Query::List with 1 element"},
      {R"(["inbox",5,true,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["home",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["list_task_order"])",
       "invalid length 0, expected struct variant Query::ListTaskOrder with 1 element"},
  };
  // The case's text is added to the message, since the line number is the same for every case.
  for (auto& c : cases) EXPECT_EQ(fault(c.text, read_query), c.want) << c.text;
}

// For texts known to parse, as the result is dereferenced unchecked. The parsed value lives only
// until the return, which is enough because a Query keeps its text in strings of its own.
json::ReadResult<Query> query(std::string_view text) {
  return read_query(*json::parse_buffered(text));
}

TEST(QueryReader, Values) {
  // By position, null is a value for since and means none, and true lands in only_new.
  Query inbox = query(R"(["inbox",null,true])").value();
  EXPECT_EQ(inbox.kind, QueryKind::Inbox);
  EXPECT_FALSE(inbox.since);
  EXPECT_TRUE(inbox.only_new);
  // The tag may follow the members it governs: the value is buffered, so the reader can look up
  // "type" first.
  EXPECT_EQ(*query(R"({"since":-5,"type":"inbox"})")->since, -5);

  // An empty id is accepted as given; only a missing one is a fault.
  Query list = query(R"({"id":"","type":"list"})").value();
  EXPECT_EQ(list.kind, QueryKind::List);
  EXPECT_EQ(list.id, "");
  // A numeric tag is a row's position, so 0 must stay Home.
  EXPECT_EQ(query(R"({"type":0})")->kind, QueryKind::Home);

  // A null list and an absent sidebar both leave the members at their defaults.
  Query fr = query(R"({"type":"first_run","list":null})").value();
  EXPECT_FALSE(fr.list);
  EXPECT_FALSE(fr.sidebar);
  // The array stops before keys, which is allowed because keys has a default.
  EXPECT_EQ(*query(R"(["first_run","today",true])")->list, "today");
}

TEST(QueryReader, ViewKeyOfQuery) {
  // Runs the whole path from a query's text through its view key to the key's text, so that a
  // wrong member or a wrong view shows in the output.
  auto key = [](std::string_view text) {
    json::Writer w;
    write_view_key(w, view_key_for_query(query(text).value()));
    return w.take();
  };
  EXPECT_EQ(key(R"({"type":"list","id":"L"})"), R"({"type":"list","id":"L"})");
  // Two kinds of query lead to one key here: the task order of list L belongs to the same view as
  // list L itself.
  EXPECT_EQ(key(R"({"type":"list_task_order","list_id":"L"})"), R"({"type":"list","id":"L"})");
  // The value moves from label_id to id, while list_sharing below keeps the name list_id in its
  // key.
  EXPECT_EQ(key(R"({"type":"label","label_id":"B"})"), R"({"type":"label","id":"B"})");
  EXPECT_EQ(key(R"({"type":"list_sharing","list_id":"L"})"),
            R"({"type":"list_sharing","list_id":"L"})");
  // The search text is not part of the key, so searches for different words share one key. The
  // same holds for since in an inbox query.
  EXPECT_EQ(key(R"({"type":"search","text":"x"})"), R"({"type":"search"})");
  EXPECT_EQ(key(R"({"type":"inbox","since":4})"), R"({"type":"inbox"})");
}

TEST(ViewKeyReader, FaultsAndForms) {
  const std::string past = "{\"type\":" + std::to_string(kViewKindCount) + "}";
  // The names differ from those of queries: any_task is a view kind that no query may name, and
  // list_task_order is a query that has no view kind. A label key wants id where a label query
  // wants label_id.
  const Case cases[] = {
      {R"({"type":"today"})", "ok"},
      {R"({"type":"any_task"})", "ok"},
      {R"({"type":"list_task_order"})",
       "unknown variant `list_task_order`, expected one of " + tags_of(json_def(static_cast<ViewKey*>(nullptr)))},
      {R"({"type":"label","label_id":"x"})", "missing field `id`"},
      {R"({"type":"list_sharing","id":"x"})", "missing field `list_id`"},
      {past, past_the_table(kViewKindCount)},
      {R"(["task"])", "invalid length 0, expected struct variant ViewKey::Task with 1 element"},
      {R"(["task","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum ViewKey"},
  };
  for (auto& c : cases) EXPECT_EQ(fault(c.text, read_view_key), c.want) << c.text;

  // Reading a key and writing it again must give back the same bytes, for a quote that needs
  // escaping, for the member named list_id and for a key without an id.
  for (std::string_view text : {R"({"type":"list","id":"a\"b"})",
                                R"({"type":"list_sharing","list_id":"L"})", R"({"type":"lists"})"}) {
    ViewKey k = read_view_key(*json::parse_buffered(text)).value();
    json::Writer w;
    write_view_key(w, k);
    EXPECT_EQ(w.text(), text);
  }
  EXPECT_EQ(ViewKey::of(ViewKind::List, "a"), ViewKey::of(ViewKind::List, "a"));
  // Keys of different kinds must not be equal, even where the names are as close as List and
  // AnyList.
  EXPECT_NE(ViewKey::of(ViewKind::List, "a"), ViewKey::of(ViewKind::AnyList));
}

TEST(QuickOptsReader, Faults) {
  // An empty object and an empty array both pass, since no option is required, but a settings
  // value must give both of its members. Null stands for none in settings and is a fault in
  // manual_due and kept_labels. ManualDue has 3 rows, so tag 3 is the first out of range. The last
  // array holds 7 elements for 6 options, and a surplus element is refused where a surplus member
  // such as "zzz" is ignored.
  const Case cases[] = {
      {R"({})", "ok"},
      {R"([])", "ok"},
      {R"({"settings":null,"zzz":1})", "ok"},
      {R"({"settings":{"recognize_dates":false}})", "missing field `strip_dates`"},
      {R"({"settings":[false]})",
       "invalid length 1, expected struct QuickSettings with 2 elements"},
      {R"({"settings":[false,true,1]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"settings":5})", "invalid type: integer `5`, expected struct QuickSettings"},
      {R"({"manual_due":{"type":"set"}})", "missing field `day`"},
      {R"({"manual_due":["set"]})",
       "invalid length 0, expected struct variant ManualDue::Set with 1 element"},
      {R"({"manual_due":null})", "invalid type: null, expected internally tagged enum ManualDue"},
      {R"({"manual_due":{"type":3}})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"manual_reminder":{"type":"Set"}})",
       "unknown variant `Set`, expected one of `auto`, `clear`, `set`"},
      {R"({"manual_reminder":["set"]})",
       "invalid length 0, expected struct variant ManualReminder::Set with 1 element"},
      {R"({"kept_labels":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"kept_labels":null})", "invalid type: null, expected a sequence"},
      {R"({"fallback_due":5})", "invalid type: integer `5`, expected a string"},
      {R"({"manual_due":{"type":"auto"},"manual_due":{"type":"auto"}})",
       "duplicate field `manual_due`"},
      {R"([[],[],null,["auto"],["auto"],null,1])", "invalid length 7, expected 6 elements in sequence"},
      {R"(true)", "invalid type: boolean `true`, expected struct QuickOpts"},
  };
  for (auto& c : cases) EXPECT_EQ(fault(c.text, read_quick_opts), c.want) << c.text;
}

TEST(QuickOptsReader, Values) {
  auto opts = [](std::string_view text) { return read_quick_opts(*json::parse_buffered(text)).value(); };
  // Either empty form must equal a default-constructed QuickOpts, which ties the reader's defaults
  // to the initialisers in the struct.
  EXPECT_EQ(opts("{}"), QuickOpts{});
  EXPECT_EQ(opts("[]"), QuickOpts{});
  // Mixes the accepted forms in one value: settings and the reminder as arrays, the due date as an
  // object with a numeric tag. The "nope" shows that fallback_due is taken as plain text, whether
  // or not it is a date.
  QuickOpts o = opts(R"({"settings":[false,true],"manual_due":{"type":2,"day":"2026-01-02"},
      "manual_reminder":["set","2026-01-02T08:00"],"fallback_due":"nope","kept_dates":["3:fri"]})");
  EXPECT_EQ(o.settings, (QuickSettings{false, true}));
  EXPECT_EQ(o.manual_due.kind, ManualDue::Kind::Set);
  EXPECT_EQ(o.manual_due.day, "2026-01-02");
  EXPECT_EQ(o.manual_reminder.local, "2026-01-02T08:00");
  EXPECT_EQ(*o.fallback_due, "nope");
  EXPECT_EQ(o.kept_dates, std::vector<std::string>{"3:fri"});
  // The clear row has no fields, so day is an unknown member there and is skipped.
  EXPECT_EQ(opts(R"({"manual_due":{"type":"clear","day":"x"}})").manual_due.kind,
            ManualDue::Kind::Clear);
  // Two elements fill the first two options in table order, and the rest keep their defaults.
  QuickOpts two = opts(R"([["a"],["b"]])");
  EXPECT_EQ(two.kept_labels, std::vector<std::string>{"a"});
  EXPECT_EQ(two.manual_due.kind, ManualDue::Kind::Auto);
}

TEST(HttpAnswerReader, FaultsAndValues) {
  // A status must fit 16 bits, so 70000 and -1 are refused, and so is 1e3, which counts as
  // floating point although it is whole. In ["reply",200] the status takes the one element and
  // body its default, then retry_after has neither, hence length 2. An object may leave
  // retry_after out. A failed answer ignores a stray status by name but refuses an extra array
  // element.
  const Case cases[] = {
      {R"({"type":"reply","status":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"type":"reply","status":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"type":"reply","status":"200"})", "invalid type: string \"200\", expected u16"},
      {R"({"type":"reply","status":1e3})", "invalid type: floating point `1000.0`, expected u16"},
      {R"({"type":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"type":7})", "invalid value: integer `7`, expected variant index 0 <= i < 2"},
      {R"({"type":"x"})", "unknown variant `x`, expected `reply` or `failed`"},
      {R"({})", "missing field `type`"},
      {R"(["reply",200])",
       "invalid length 2, expected struct variant HttpAnswer::Reply with 3 elements"},
      {R"(["reply"])",
       "invalid length 0, expected struct variant HttpAnswer::Reply with 3 elements"},
      {R"(["reply",200,"",null])", "ok"},
      {R"({"type":"failed","status":5})", "ok"},
      {R"(["failed",1])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (auto& c : cases) EXPECT_EQ(fault(c.text, read_http_answer), c.want) << c.text;

  HttpAnswer a = read_http_answer(*json::parse_buffered(R"({"type":"reply","status":200})")).value();
  // Only the status was given: body falls back to empty text and retry_after to none.
  EXPECT_EQ(a, (HttpAnswer{HttpAnswer::Kind::Reply, 200, "", std::nullopt}));
  // Tag 1 is the second row, so swapping the rows would turn failures into replies.
  EXPECT_EQ(read_http_answer(*json::parse_buffered(R"({"type":1})"))->kind, HttpAnswer::Kind::Failed);
  // The third element after the tag is retry_after, read here as a number where the case above
  // passes null.
  EXPECT_EQ(*read_http_answer(*json::parse_buffered(R"(["reply",503,"x",30])"))->retry_after, 30u);
}

}  // namespace
}  // namespace bx
