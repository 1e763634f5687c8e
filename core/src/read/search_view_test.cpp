/*
 * Runs search queries through the store and checks the JSON that comes back: the empty states,
 * which text is reported as the match, the order of groups and hits, and matching beyond ASCII.
 * Results are squeezed into one line of text by hits(), so a single comparison covers grouping,
 * order and match type.
 */
#include "read/search_view.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::read {
namespace {

using json::Value;
using store::EntityKind;

struct SearchView : ::testing::Test {
  testing::TestStore db;
  // The inbox has no position and Work has one, so the inbox leading the results doesn't come from
  // positions.
  void SetUp() override {
    db.list("in", R"({"title":"Inbox","kind":"inbox"})");
    db.list("W", R"({"title":"Work","position":"a"})");
  }
  Value search(std::string text) {
    Query q = Query::of(QueryKind::Search);
    q.text = std::move(text);
    return db.json(q);
  }
  // "list:id/match ..." for the groups, then "done:id/match ...".
  static std::string hits(const Value& m) {
    std::string out;
    auto hit = [&](const std::string& where, const Value& h) {
      out += where + ":" + h.find("task")->find("id")->as_string() + "/" +
             h.find("matched")->find("type")->as_string() + " ";
    };
    for (const Value& g : m.find("groups")->as_array())
      for (const Value& h : g.find("hits")->as_array()) hit(g.find("list_id")->as_string(), h);
    for (const Value& h : m.find("done")->as_array()) hit("done", h);
    return out;
  }
};

TEST_F(SearchView, EmptyAndUnmatched) {
  db.task("t", R"({"list_id":"in","title":"x"})");
  // U+3000 is the ideographic space; it is trimmed like the ASCII blanks, which leaves an empty
  // query and the hint.
  EXPECT_EQ(db.text([] { Query q = Query::of(QueryKind::Search); q.text = " \u3000\t"; return q; }()),
            R"({"type":"search","query":"","groups":[],"done":[],"empty":{"type":"hint"}})");
  // The view returns the query in its normalised form, here lower-cased.
  EXPECT_EQ(db.text([] { Query q = Query::of(QueryKind::Search); q.text = "Zebra"; return q; }()),
            R"({"type":"search","query":"zebra","groups":[],"done":[],"empty":{"type":"no_match"}})");
}

TEST_F(SearchView, MatchesAndPrecedence) {
  db.task("title", R"({"list_id":"W","title":"Call MUM"})");
  db.task("note", R"({"list_id":"in","title":"x","note":"ring mum"})");
  db.task("both", R"({"list_id":"in","title":"y","note":"mum"})");
  db.put(EntityKind::Step, "s1", R"({"task_id":"both","title":"Ask Mum","position":"a"})");
  db.put(EntityKind::Step, "s2", R"({"task_id":"both","title":"other","position":"b"})");
  db.put(EntityKind::Label, "lab", R"({"name":"Mumbai"})");
  db.task("label", R"({"list_id":"W","title":"z"})");
  db.put(EntityKind::TaskLabel, "tl", R"({"task_id":"label","label_id":"lab"})");
  db.task("orphan", R"({"list_id":"nowhere","title":"mum"})");
  db.task("old", R"({"list_id":"W","title":"mum","is_done":true,"completed_at":"2026-06-01T00:00:00Z"})");
  db.task("new", R"({"list_id":"W","title":"mum","is_done":true,"completed_at":"2026-06-09T00:00:00Z"})");
  db.task("never", R"({"list_id":"W","title":"mum","is_done":true})");

  const Value m = search("  MUM ");
  // The padded capitals in the query show that both trimming and lower-casing take place.
  EXPECT_EQ(m.find("query")->as_string(), "mum");
  // Inbox first, then the sidebar; a list outside the sidebar has no group.
  EXPECT_EQ(hits(m), "in:note/note in:both/step W:title/title W:label/label done:new/title done:old/title done:never/title ");
  // The second inbox hit is "both"; its step title comes back as written, and the step "other" is
  // left out.
  EXPECT_EQ(*m.find("groups")->as_array()[0].find("hits")->as_array()[1].find("matched"),
            testing::parse(R"({"type":"step","titles":["Ask Mum"]})"));
  EXPECT_TRUE(m.find("empty")->is_null());
  // No text here contains "#"; it is put in front of label names when the search texts are built.
  EXPECT_EQ(hits(search("#")), "W:label/label ");
}

TEST_F(SearchView, ChineseAndUnicodeCase) {
  db.task("zh", R"({"list_id":"in","title":"明天买牛奶"})");
  db.task("greek", R"({"list_id":"in","title":"ΣΟΦΊΑ"})");
  // The query sits inside an unbroken run of characters, so matching doesn't depend on word
  // breaks.
  EXPECT_EQ(hits(search("牛奶")), "in:zh/title ");
  EXPECT_EQ(hits(search("σοφία")), "in:greek/title ");
}

}  // namespace
}  // namespace bx::read
