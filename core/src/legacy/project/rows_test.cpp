/*
 * Builds small in-memory projects and one sample data file, runs them through build_legacy_project
 * or project_entity_rows, and checks the rows, ids and ordering keys that come out. One sequential
 * id source serves both the setup and the build, so ids such as id-1 appear in expectations and
 * show the order in which they were drawn. Ordering keys are mostly compared with each other and
 * spelled out only where a known key must survive or a particular one is expected. Rows, fields
 * and settings are compared as key lists or JSON text, which makes their order part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"
#include "legacy/format/todo_json.h"
#include "legacy/project/rows.h"
#include "legacy/testing.h"

namespace bx::legacy {
namespace {

using testing::SeqIds;
using testing::test_json_file;

// Keys come back in the map's own iteration order, so comparing the result with a vector checks
// order as well as membership.
std::vector<std::string> keys_of(const auto& rows) {
  std::vector<std::string> out;
  for (const auto& [k, v] : rows) out.push_back(k);
  return out;
}

// The value is returned as JSON text: a string keeps its quotes, and a field holding null reads
// "null", which stays distinct from a field that is not there.
std::string field_text(const store::FieldMap& f, std::string_view key) {
  const json::Value* v = f.find(key);
  return v ? json::to_string(*v) : "<absent>";
}

// A missing row or key becomes a marker text instead of a null dereference, so a failed comparison
// prints what was missing.
std::string pos(const auto& rows, const std::string& key) {
  const auto* r = rows.find(key);
  if (!r) return "<no row " + key + ">";
  const json::Value* p = r->fields.find("position");
  return p && p->is_string() ? p->as_string() : "<no position>";
}

// Passed as home_lookup where no home row has a current key to keep.
const position::PositionLookup kNoHome;

// The inbox takes id-1 from empty_project. The build then adds no other row, not even a home row,
// since the inbox is left out of those.
TEST(ProjectRows, EmptyProjectGivesTheInboxAndDefaultValues) {
  SeqIds ids;
  const Project p = empty_project(ids);
  ProjectContext ctx;
  auto rows = project_entity_rows(p, ctx, ids, kNoHome);
  ASSERT_TRUE(rows);
  EXPECT_EQ(keys_of(rows->rows), (std::vector<std::string>{"list:id-1"}));
  const store::Row& inbox = *rows->rows.find("list:id-1");
  EXPECT_EQ(inbox.kind, store::EntityKind::List);
  // The key is spliced in from the row itself, because its exact text is not fixed here; its
  // validity is checked separately below.
  EXPECT_EQ(json::to_string(inbox.fields.to_value()),
            R"({"title":"Inbox","kind":"inbox","group_id":null,"position":")" + pos(rows->rows, "list:id-1") + R"("})");
  EXPECT_TRUE(position::is_valid_position(pos(rows->rows, "list:id-1")));
  EXPECT_EQ(json::to_string(inbox.local.to_value()), R"({"created_at":null})");
  EXPECT_TRUE(inbox.extra.empty() && inbox.fv.empty() && !inbox.deleted_at);
  EXPECT_EQ(json::to_string(rows->settings),
            R"({"add_to_top":false,"star_to_top":true,"confirm_delete":true,"show_important":true,)"
            R"("show_planned":true,"recognize_dates":true,"strip_dates":false,"show_all":false,)"
            R"("reminders":true,"feedback_shake":true,"feedback_screenshot":true,)"
            R"("import_card_dismissed":false,"sorts":[]})");
  EXPECT_EQ(json::to_string(rows->device),
            R"({"theme":"system","inbox_seen_at":null,"onboarding":{"seen":[],"tasks_added":0,)"
            R"("sync_dismissed":false,"replay":false},"reminder_prompt_seen":false,"collapsed":[]})");
}

// Covers all the steps on one file, so a change in the order of steps shows up both in the key
// list and in the numbers of the new ids.
TEST(ProjectRows, WholeDataSetInStepOrder) {
  SeqIds ids;
  auto p = read_todo_json(test_json_file("legacy/todo_v4.json"), ids);
  ASSERT_TRUE(p);
  ProjectContext ctx;
  auto out = project_entity_rows(*p, ctx, ids, kNoHome);
  ASSERT_TRUE(out);
  const auto& rows = out->rows;
  // Rows stand in insertion order, not in display order: s-b comes before s-a here, although s-a
  // has the smaller ordering key. Links and home rows follow everything that build_legacy_project
  // makes.
  EXPECT_EQ(keys_of(rows),
            (std::vector<std::string>{
                "group:g-work", "group:g-home", "list:l-inbox", "list:l-proj", "list:l-misc",
                "list:l-side", "label:id-1", "label:id-2", "task:t-1", "step:s-b", "step:s-a",
                "step:s-c", "task_label:id-3", "task_label:id-4", "task:17", "task_label:id-5",
                "task:undefined", "today_entry:id-6", "today_entry:id-7", "link:k-1", "link:k-5",
                "home:g-work", "home:g-home", "home:l-misc", "home:l-side"}));
  // Two labels, three task labels and two Today entries needed new ids, 2 + 3 + 2 = 7; groups,
  // lists, tasks, steps and links kept theirs.
  EXPECT_EQ(ids.count(), 7);
  EXPECT_EQ(keys_of(ctx.label_names), (std::vector<std::string>{"id-1", "id-2"}));
  EXPECT_EQ(*ctx.label_names.find("id-1"), "urgent");
  // The pair key holds the label's id, not its name, so a label must have its id before its task
  // label can be looked up.
  EXPECT_EQ(keys_of(ctx.member_ids),
            (std::vector<std::string>{"task_label:t-1|id-1", "task_label:t-1|id-2",
                                      "task_label:17|id-2", "today_entry:t-1|2024-03-01",
                                      "today_entry:17|2024-03-01"}));

  // Ordered runs: groups by (position, file order), ungrouped lists apart
  // from each group's lists, steps by position, entries of one day.
  EXPECT_LT(pos(rows, "group:g-work"), pos(rows, "group:g-home"));
  EXPECT_LT(pos(rows, "list:l-inbox"), pos(rows, "list:l-misc"));
  EXPECT_LT(pos(rows, "list:l-misc"), pos(rows, "list:l-side"));
  // Equal keys are fine across runs: l-proj is first among the lists of g-work and l-inbox first
  // among the ungrouped ones, so both get the same starting key.
  EXPECT_EQ(pos(rows, "list:l-proj"), pos(rows, "list:l-inbox"));  // its group's own run
  EXPECT_LT(pos(rows, "step:s-a"), pos(rows, "step:s-b"));
  EXPECT_LT(pos(rows, "step:s-b"), pos(rows, "step:s-c"));
  EXPECT_LT(pos(rows, "task:t-1"), pos(rows, "task:17"));
  EXPECT_LT(pos(rows, "today_entry:id-6"), pos(rows, "today_entry:id-7"));
  EXPECT_LT(pos(rows, "home:g-work"), pos(rows, "home:g-home"));
  // Groups and ungrouped lists share a single run of home keys, unlike the list rows above.
  EXPECT_LT(pos(rows, "home:g-home"), pos(rows, "home:l-misc"));

  const store::Row& task = *rows.find("task:t-1");
  // Times become UTC text, but due_date is carried over as it stands, even though 2024-13-45 is no
  // calendar date, and source_agent keeps its outer spaces.
  EXPECT_EQ(json::to_string(task.fields.to_value()),
            R"({"list_id":"l-proj","title":"Write report","note":"draft first","is_starred":true,)"
            R"("is_done":true,"completed_at":"2023-11-14T22:13:20.000Z","due_date":"2024-13-45",)"
            R"("reminder_at":"2023-11-14T23:13:20.000Z","reminder_on":true,)"
            R"("recurrence_rrule":"RRULE:FREQ=DAILY","position":")" + pos(rows, "task:t-1") +
                R"(","source_agent":"  helper  ","source_project":null})");
  // Device-side columns stay out of the synced fields, and created_at remains a number of
  // milliseconds here instead of becoming text.
  EXPECT_EQ(json::to_string(task.local.to_value()),
            R"({"created_at":1699990000000,"anchor_day":31,"next_id":"t-2"})");
  EXPECT_EQ(field_text(rows.find("task:17")->fields, "reminder_on"), "false");
  EXPECT_EQ(json::to_string(rows.find("list:l-proj")->local.to_value()), R"({"created_at":1700000000001})");
  EXPECT_EQ(field_text(rows.find("list:l-proj")->fields, "group_id"), R"("g-work")");
  EXPECT_EQ(json::to_string(rows.find("task_label:id-4")->fields.to_value()),
            R"({"task_id":"t-1","label_id":"id-2"})");
  EXPECT_EQ(json::to_string(rows.find("step:s-a")->fields.to_value()),
            R"({"task_id":"t-1","title":"First","is_done":true,"position":")" + pos(rows, "step:s-a") + R"("})");
  // The link without a key shows first, as before, now with a key of its own.
  EXPECT_EQ(json::to_string(rows.find("link:k-5")->fields.to_value()),
            R"({"task_id":"t-1","url":"http://example.com/e","title":"","position":"Zz"})");
  EXPECT_EQ(pos(rows, "link:k-1"), "a0");
  EXPECT_EQ(field_text(rows.find("home:l-side")->fields, "kind"), R"("list")");
  // The id stays a JSON string even when it looks like a number.
  EXPECT_EQ(field_text(rows.find("today_entry:id-7")->fields, "task_id"), R"("17")");

  EXPECT_EQ(json::to_string(*out->settings.find("sorts")),
            R"([{"list_id":"l-proj","by":"due","reverse":true},{"list_id":"l-side","by":"title","reverse":false}])");
  // The default is true, so false shows that the value was carried over from the file; the same
  // goes for the dark theme below.
  EXPECT_EQ(json::to_string(*out->settings.find("reminders")), "false");
  EXPECT_EQ(json::to_string(*out->device.find("theme")), R"("dark")");
  EXPECT_EQ(json::to_string(*out->device.find("collapsed")), R"(["g-work"])");
}

// The only list has the id "inbox", which labelled_task also uses as its list_id, so the tasks
// belong to a list that exists.
Project project_of(std::vector<LegacyTask> tasks, std::vector<TodayEntry> today = {}) {
  Project p;
  p.lists.push_back(legacy_inbox_list("inbox"));
  p.tasks = std::move(tasks);
  p.today = std::move(today);
  return p;
}

// Labels are given by name, as the older data has them; the build turns them into ids.
LegacyTask labelled_task(std::string id, std::vector<std::string> labels = {}, std::string title = "") {
  LegacyTask t;
  t.id = std::move(id);
  t.list_id = "inbox";
  t.title = std::move(title);
  t.labels = std::move(labels);
  return t;
}

TEST(ProjectRows, KnownLabelsAreReusedByNameAndLink) {
  SeqIds ids;
  ProjectContext ctx;
  // Two labels share one name, and the larger id goes in first, so choosing by insertion order
  // would give L9 where L2 is expected.
  ctx.label_names.insert("L9", "home");
  ctx.label_names.insert("L2", "home");
  ctx.label_names.insert("L5", "unused");
  ctx.member_ids.insert("task_label:t-b|L9", "TL1");
  auto rows = build_legacy_project(project_of({labelled_task("t-a", {"home"}), labelled_task("t-b", {"home"})}), ctx, ids);
  ASSERT_TRUE(rows);
  // t-a takes the smaller id, t-b the one it is already linked to; a label
  // used by no task still gets its row.
  EXPECT_EQ(field_text(rows->find("task_label:id-1")->fields, "label_id"), R"("L2")");
  EXPECT_EQ(field_text(rows->find("task_label:TL1")->fields, "label_id"), R"("L9")");
  EXPECT_TRUE(rows->contains("label:L5"));
  // Only the pair of t-a and L2 had no id yet; the link TL1 and all three labels were already
  // known.
  EXPECT_EQ(ids.count(), 1);
}

TEST(ProjectRows, ClashingIdsAndPairsCollapse) {
  SeqIds ids;
  ProjectContext ctx;
  // Of the five entries three remain: "gone" names no task in the project, and the second pair of
  // t and 2024-03-01 falls together with the first. The same task on 2024-03-02 is a pair of its
  // own.
  const Project p = project_of({labelled_task("t", {}, "first"), labelled_task("u"), labelled_task("t", {}, "second")},
                               {{"t", "2024-03-01"}, {"gone", "2024-03-01"}, {"t", "2024-03-01"},
                                {"u", "2024-03-01"}, {"t", "2024-03-02"}});
  auto rows = build_legacy_project(p, ctx, ids);
  ASSERT_TRUE(rows);
  EXPECT_EQ(keys_of(*rows), (std::vector<std::string>{"list:inbox", "task:t", "task:u",
                                                       "today_entry:id-1", "today_entry:id-2",
                                                       "today_entry:id-3"}));
  // The later task with the same id supplies the fields, while the row keeps the place of the
  // first, ahead of task:u.
  EXPECT_EQ(field_text(rows->find("task:t")->fields, "title"), R"("second")");
  EXPECT_LT(pos(*rows, "today_entry:id-1"), pos(*rows, "today_entry:id-2"));
}

TEST(ProjectRows, CurrentKeysAreKeptWhereTheyStillAscend) {
  SeqIds ids;
  ProjectContext ctx;
  // The lookup is asked by entity name and id. The middle task gets a text that is not a valid
  // key, which has to count as having none.
  ctx.position_lookup = [](std::string_view entity, std::string_view id) -> std::optional<std::string> {
    if (entity == "task" && id == "a") return "a5";
    if (entity == "task" && id == "c") return "a7";
    if (entity == "task" && id == "b") return "not a key";
    return std::nullopt;
  };
  auto rows = build_legacy_project(project_of({labelled_task("a"), labelled_task("b"), labelled_task("c")}), ctx, ids);
  ASSERT_TRUE(rows);
  EXPECT_EQ(pos(*rows, "task:a"), "a5");
  EXPECT_EQ(pos(*rows, "task:c"), "a7");
  // The replacement key must fall strictly between its neighbours, so that a5 and a7 can both stay
  // unchanged.
  EXPECT_LT("a5", pos(*rows, "task:b"));
  EXPECT_LT(pos(*rows, "task:b"), "a7");
}

TEST(ProjectRows, ExtremeTimesStillWriteATimeText) {
  LegacyTask t = labelled_task("t");
  // The largest count of milliseconds ends in 807, which is the fraction .807 expected below.
  t.completed_at = INT64_MAX;
  t.reminder_at = INT64_MIN;
  const store::FieldMap f = legacy_task_fields(t, "a0");
  EXPECT_EQ(field_text(f, "completed_at"), R"("292278994-08-17T07:12:55.807Z")");
  EXPECT_EQ(field_text(f, "reminder_on"), "true");
  // For the smallest value only the type is checked, not the exact text; it still counts as a
  // reminder that is set.
  EXPECT_TRUE(f.find("reminder_at")->is_string());
}

TEST(ProjectRows, HomeRowsLeaveOutTheInboxAndGroupedLists) {
  SeqIds ids;
  Project p;
  p.groups = {{std::nullopt, "g", "G", 1, false}};
  // The inbox and y have position 0 and would come first if they were not left out. Of the rest, z
  // leads with 0.5, then g and x tie at 1 and the group goes first.
  p.lists = {{std::nullopt, "in", "Inbox", "inbox", std::nullopt, 0},
             {std::nullopt, "x", "X", "user", std::nullopt, 1},
             {std::nullopt, "y", "Y", "user", "g", 0},
             {std::nullopt, "z", "Z", "user", std::nullopt, 0.5}};
  const auto home = home_entries(p);
  ASSERT_EQ(home.size(), 3u);
  EXPECT_EQ(home[0], (std::pair<std::string, std::string_view>{"z", "list"}));
  EXPECT_EQ(home[1], (std::pair<std::string, std::string_view>{"g", "group"}));
  EXPECT_EQ(home[2], (std::pair<std::string, std::string_view>{"x", "list"}));
}

}  // namespace
}  // namespace bx::legacy
