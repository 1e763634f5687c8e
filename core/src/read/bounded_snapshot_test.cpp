/*
 * Checks that a view answered from a bounded snapshot reads the same as one answered from a whole
 * load, for Today, the inbox, single lists and home. Each test fills a TestStore, asks for the
 * view through a new SnapshotCache so that the bounded path answers, and compares the JSON with
 * the text of the same query. Most tests also look for expected counts, ids or words, since two
 * equal replies could both be wrong.
 */
#include "read/bounded_snapshot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "read/test_store.h"

namespace bx::read {
namespace {

using testing::query;

const SnapshotBound kTodayBound{SnapshotBound::Kind::Today, {}};

// Today is 2026-06-10; kNow is its noon UTC.
struct SuggestionCase {
  const char* name;
  const char* task;                             // the task's fields
  std::vector<std::optional<std::string>> planned;  // its Today entries' days (none: no day)
  int32_t utc_offset_min;
  // Expected to be 0 or 1, because the case's own task is the only one that can be suggested: the
  // other task in the store is planned for today.
  uint32_t suggested;
};

// Several cases pass the loader's loose SQL filter and are dropped only by the exact rule after
// it. At offset 0 the filter takes assistants' tasks made since 2026-06-07 00:00 UTC, while the
// rule starts at 1780963200000, the midnight that opens the 9th, so 1780963199999 is one
// millisecond short. The due date 2026-02-30 sorts before today as text but is no valid day, and
// an agent of two spaces is blank.
const SuggestionCase kCases[] = {
    {"planned yesterday", R"({"title":"a"})", {"2026-06-09"}, 0, 1},
    {"planned yesterday, done", R"({"title":"a","is_done":true})", {"2026-06-09"}, 0, 0},
    {"planned yesterday and today", R"({"title":"a"})", {"2026-06-09", "2026-06-10"}, 0, 0},
    {"planned on an earlier day", R"({"title":"a"})", {"2026-05-01", "2026-06-12"}, 0, 1},
    {"planned on an entry without a day", R"({"title":"a"})", {std::nullopt}, 0, 1},
    {"planned tomorrow only", R"({"title":"a"})", {"2026-06-11"}, 0, 0},
    {"overdue", R"({"title":"a","due_date":"2026-06-01"})", {}, 0, 1},
    {"overdue, with a time", R"({"title":"a","due_date":"2026-06-01T08:00:00Z"})", {}, 0, 1},
    {"overdue, done", R"({"title":"a","due_date":"2026-06-01","is_done":true})", {}, 0, 0},
    {"overdue, planned today", R"({"title":"a","due_date":"2026-06-01"})", {"2026-06-10"}, 0, 0},
    {"due today", R"({"title":"a","due_date":"2026-06-10"})", {}, 0, 1},
    {"due tomorrow", R"({"title":"a","due_date":"2026-06-11"})", {}, 0, 0},
    {"due on no valid day", R"({"title":"a","due_date":"2026-02-30"})", {}, 0, 0},
    {"from an assistant yesterday", R"({"title":"a","source_agent":"helper","created_at":1780963200000})", {}, 0, 1},
    {"from an assistant two days ago", R"({"title":"a","source_agent":"helper","created_at":1780963199999})", {}, 0, 0},
    // 23:30 UTC on the 8th is the 9th an hour east.
    {"from an assistant yesterday, local", R"({"title":"a","source_agent":"helper","created_at":1780961400000})", {}, 60,
     1},
    {"from a blank assistant", R"({"title":"a","source_agent":"  ","created_at":1781092800000})", {}, 0, 0},
    {"from an assistant, done", R"({"title":"a","source_agent":"helper","created_at":1781092800000,"is_done":true})", {},
     0, 0},
    {"nothing to suggest", R"({"title":"a","is_starred":true})", {}, 0, 0},
};

// The argument picks the path: a null cache makes snapshot_for load everything, while a new cache
// leads to a bounded snapshot.
std::string today_text(testing::TestStore& db, SnapshotCache* cache) {
  json::Writer w;
  write_view_model(w, db.model(query(QueryKind::Today), cache));
  return w.take();
}

TEST(BoundedSnapshot, SuggestionRulesAsAWholeLoadCountsThem) {
  for (const SuggestionCase& k : kCases) {
    SCOPED_TRACE(k.name);
    testing::TestStore db;
    db.ctx.utc_offset_min = k.utc_offset_min;
    db.task("t", k.task);
    // Planned for today in each case, so that Today has a row and the ids given to
    // count_suggestions are not empty. It must not add to the count itself.
    db.task("other", R"({"title":"planned","position":"a"})");
    db.today("e-other", "other", testing::kToday);
    for (size_t i = 0; i < k.planned.size(); ++i) {
      const std::string id = "e" + std::to_string(i);
      if (k.planned[i]) {
        db.today(id, "t", *k.planned[i]);
      } else {
        // Written without a local_date, the entry reads back as an empty day. Empty text sorts
        // before 2026-06-10, so the task counts as planned earlier and is suggested.
        db.put(store::EntityKind::TodayEntry, id, R"({"task_id":"t"})");
      }
    }
    auto bounded = load_bounded_snapshot(db.c, db.ctx, kTodayBound);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->index.suggestion_count, k.suggested);
    SnapshotCache cache;
    const std::string whole = db.text(query(QueryKind::Today));
    EXPECT_EQ(today_text(db, &cache), whole);
    // Equal replies would hide a wrong number that both paths share, so the expected one is looked
    // for in the text as well.
    EXPECT_NE(whole.find(R"("suggestions":)" + std::to_string(k.suggested)), std::string::npos) << whole;
  }
}

// The entries name a twice and gone, which has no task. The loader sorts and de-duplicates the ids
// to a, b, c, gone, builds rows where a live task exists, and only then puts the rows in place
// order.
TEST(BoundedSnapshot, HoldsTodaysRowsInTaskOrderAndNoOthers) {
  testing::TestStore db;
  db.list("l", R"({"title":"Errands","kind":"user"})");
  // Planned in the reverse of their task order, one twice, one deleted.
  db.task("c", R"({"title":"C","list_id":"l","position":"c"})");
  db.task("b", R"({"title":"B","list_id":"l","position":"b","is_done":true})");
  db.task("a", R"({"title":"A","list_id":"l","position":"a"})");
  db.task("x", R"({"title":"not planned","list_id":"l"})");
  for (const char* id : {"c", "b", "a"}) db.today(std::string("e-") + id, id, testing::kToday);
  db.today("e-a2", "a", testing::kToday, "z");
  db.today("e-gone", "gone", testing::kToday);
  auto s = load_bounded_snapshot(db.c, db.ctx, kTodayBound);
  ASSERT_TRUE(s);
  std::vector<std::string> ids;
  for (const TaskRow& r : s->tasks) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(s->tasks[0].list_title, "Errands");
  EXPECT_EQ(today_text(db, nullptr), [&] {
    SnapshotCache cache;
    return today_text(db, &cache);
  }());
}

TEST(BoundedSnapshot, ListsAndTheInboxAsAWholeLoadShowsThem) {
  testing::TestStore db;
  db.list("in", R"({"title":"Inbox","kind":"inbox"})");
  db.list("l", R"({"title":"Errands","kind":"user"})");
  db.list("d", R"({"title":"Choices","kind":"decisions"})");
  // Title order is the reverse of position order for l1 and l2, so a sort lost on the bounded path
  // can show in the reply.
  db.setting("sorts", R"([{"list_id":"l","by":"title"}])");
  // The seen time lies between the creation times of i2 (1780000000000) and i1 (1781090000000), so
  // the only_new query has a task on each side of it.
  db.device("inbox_seen_at", "1781000000000");
  db.task("i1", R"({"title":"from a helper","list_id":"in","source_agent":"helper","created_at":1781090000000})");
  db.task("i2", R"({"title":"older","list_id":"in","source_agent":"helper","created_at":1780000000000})");
  db.task("i3", R"({"title":"done","list_id":"in","is_done":true,"completed_at":"2026-06-09T10:00:00Z"})");
  db.task("l1", R"({"title":"b","list_id":"l","position":"a","due_date":"2026-06-01"})");
  db.task("l2", R"({"title":"a","list_id":"l","position":"b","is_starred":true})");
  db.task("d1", R"({"title":"pick","list_id":"d","created_at":1781090000000})");
  db.today("e", "l1", testing::kToday);
  Query only_new = query(QueryKind::Inbox);
  only_new.only_new = true;
  // The list queries take each branch of build_view: the inbox by its own id, a plain list, a
  // decisions list, and an id that does not exist, which answers as missing.
  for (const Query& q : {query(QueryKind::Inbox), only_new, query(QueryKind::List, "in"), query(QueryKind::List, "l"),
                         query(QueryKind::List, "d"), query(QueryKind::List, "nope")}) {
    SnapshotCache cache;
    json::Writer w;
    write_view_model(w, db.model(q, &cache));
    EXPECT_EQ(w.take(), db.text(q)) << db.text(q);
    // A bounded snapshot holds one view's tasks alone, so the cache must not offer it as the
    // current whole one.
    EXPECT_EQ(cache.current(db.c), nullptr);
  }
}

// With no inbox list the snapshot's inbox id is empty, and the loader then reads the tasks whose
// list_id is NULL or empty text. Here a has no list_id and b an empty one, while c belongs to l
// and stays out.
TEST(BoundedSnapshot, WithoutAnInboxTheInboxShowsTasksWithoutAList) {
  testing::TestStore db;
  db.list("l", R"({"title":"Errands","kind":"user"})");
  db.task("a", R"({"title":"no list"})");
  db.task("b", R"({"title":"empty list","list_id":""})");
  db.task("c", R"({"title":"listed","list_id":"l"})");
  SnapshotCache cache;
  json::Writer w;
  write_view_model(w, db.model(query(QueryKind::Inbox), &cache));
  const std::string bounded = w.take();
  EXPECT_EQ(bounded, db.text(query(QueryKind::Inbox)));
  EXPECT_NE(bounded.find("no list"), std::string::npos);
}

// Home's counts from the pass over the tasks' counted columns: the user's
// own star and reminder in a shared list, the assignee there, labels named
// twice or gone, reminders alone planning a task, Today's plan, tasks of no
// live list; done tasks count as done alone.
TEST(BoundedSnapshot, HomeCountsAsAWholeLoadCountsThem) {
  using store::EntityKind;
  testing::TestStore db;
  db.signed_in_with_shared("S");
  db.setting("show_important", "true");
  db.setting("show_planned", "true");
  db.setting("show_all", "true");
  db.device("smart_completed", "true");
  db.list("in", R"({"title":"Inbox","kind":"inbox"})");
  db.list("l", R"({"title":"Errands","kind":"user"})");
  db.list("S", R"({"title":"Shared"})");
  db.put(EntityKind::Label, "a", R"({"name":"Home"})");
  db.put(EntityKind::Label, "b", R"({"name":"Home"})");
  db.put(EntityKind::Label, "c", R"({"name":"Work"})");
  db.task("i1", R"({"list_id":"in","is_starred":true})");
  db.task("i2", R"({"list_id":"in","reminder_at":"2026-06-12T09:00:00.000Z"})");
  db.task("i3", R"({"list_id":"in","reminder_at":"2026-06-12T09:00:00.000Z","reminder_on":false})");
  db.task("l1", R"({"list_id":"l","due_date":"2026-06-20"})");
  db.task("l2", R"({"list_id":"l","is_done":true,"is_starred":true})");
  db.task("s1", R"({"list_id":"S","is_starred":true,"assignee_user_id":"me"})");
  db.task("s2", R"({"list_id":"S","assignee_user_id":"you","reminder_at":"2026-06-12T09:00:00.000Z"})");
  // In a shared list the star and reminder come from this personal record: s2 is important and
  // planned through it, while the star on s1's own row does not count.
  db.put(EntityKind::TaskPersonal, "p2", R"({"task_id":"s2","is_starred":true,"reminder_at":"2026-06-11T09:00:00.000Z"})");
  db.task("g", R"({"list_id":"gone"})");
  db.put(EntityKind::TaskLabel, "x1", R"({"task_id":"l1","label_id":"a"})");
  db.put(EntityKind::TaskLabel, "x2", R"({"task_id":"l1","label_id":"b"})");
  db.put(EntityKind::TaskLabel, "x3", R"({"task_id":"i1","label_id":"b"})");
  db.put(EntityKind::TaskLabel, "x4", R"({"task_id":"l2","label_id":"c"})");
  db.put(EntityKind::TaskLabel, "x5", R"({"task_id":"g","label_id":"gone"})");
  db.today("e1", "l1", testing::kToday);
  db.today("e2", "l2", testing::kToday);
  db.today("e3", "i3", "2026-06-09");

  SnapshotCache cache;
  json::Writer w;
  write_view_model(w, db.model(query(QueryKind::Home), &cache));
  const std::string bounded = w.take();
  EXPECT_EQ(bounded, db.text(query(QueryKind::Home)));
  EXPECT_EQ(cache.current(db.c), nullptr);
  // Worked out by task: today is l1, since l2 is done and i3 was planned on the 9th; important is
  // i1 and s2; planned is l1 by its due date, i2 by its reminder and s2 by the personal one, with
  // i3's reminder turned off; assigned is s1; completed is l2.
  for (const char* count : {R"("type":"today"},"count":1)", R"("type":"important"},"count":2)",
                            R"("type":"planned"},"count":3)", R"("type":"assigned"},"count":1)",
                            R"("type":"completed"},"count":1)"})
    EXPECT_NE(bounded.find(count), std::string::npos) << count << " in " << bounded;
}

}  // namespace
}  // namespace bx::read
