#include "changes/changed_views.h"

#include <gtest/gtest.h>

#include "changes/test_support.h"

namespace bx::changes {
namespace {

using store::EntityKind;
using store::Row;
using store::RowChange;

Row row(EntityKind kind, std::string id, std::initializer_list<json::Member> fields) {
  Row r;
  r.kind = kind;
  r.id = std::move(id);
  r.fields = store::FieldMap(fields);
  return r;
}

using testing::names;

// `streamed`: every list has a sync stream of its own.
std::string views(std::vector<RowChange> changes, TaskPlace place = {}, bool streamed = false) {
  return names(collect_changed_views(
      changes, [&](std::string_view) { return place; }, [&](std::string_view) { return streamed; }));
}

TEST(ChangedViews, Tasks) {
  const Row before = row(EntityKind::Task, "t", {{"title", "a"}, {"list_id", "L"}, {"is_done", false}});
  Row retitled = before;
  retitled.fields.set("title", "b");
  EXPECT_EQ(views({{before, retitled}}), "task:t list:L today suggestions all inbox search any_label");
  // In a list with a stream the personal rows put the task in Important and
  // Planned, whatever its own row says.
  EXPECT_EQ(views({{before, retitled}}, {}, true),
            "task:t list:L today suggestions all inbox search any_label important planned");

  Row done = before;
  done.fields.set("is_done", true);
  EXPECT_EQ(views({{before, done}}),
            "task:t list:L today suggestions all inbox search any_label completed home lists first_run");

  Row moved = before;
  moved.fields.set("list_id", "M");
  moved.fields.set("due_date", "2026-01-01");
  EXPECT_EQ(views({{before, moved}}),
            "task:t list:L list:M today suggestions all inbox search any_label planned home lists first_run");

  EXPECT_EQ(views({{before, before}}), "") << "nothing changed";
  Row tomb = before;
  tomb.deleted_at = "2026-01-01T00:00:00.000Z";
  EXPECT_EQ(views({{before, tomb}}),
            "task:t list:L today suggestions all inbox search any_label home lists first_run");
}

TEST(ChangedViews, ChildRowsUseTheTaskLookup) {
  const Row step = row(EntityKind::Step, "s", {{"task_id", "t"}, {"title", "x"}});
  EXPECT_EQ(views({{std::nullopt, step}}, TaskPlace{"L", true}),
            "task:t list:L assigned today suggestions all inbox search important planned any_label completed");
  // The task's other labels' views list its label names.
  const Row tag = row(EntityKind::TaskLabel, "tl", {{"task_id", "t"}, {"label_id", "B"}});
  EXPECT_EQ(views({{tag, std::nullopt}}),
            "task:t any_list today suggestions all inbox search important planned label:B home completed any_label");
  // Completed shows whether a done task is planned for today.
  const Row entry = row(EntityKind::TodayEntry, "e", {{"task_id", "t"}, {"local_date", "2026-01-01"}});
  EXPECT_EQ(views({{std::nullopt, entry}}),
            "task:t any_list today suggestions all inbox search important planned home first_run any_label completed");
}

TEST(ChangedViews, ListsLabelsAndTheRest) {
  const Row list = row(EntityKind::List, "L", {{"title", "a"}});
  EXPECT_EQ(views({{std::nullopt, list}}, {}, true),
            "home lists list:L search today suggestions all inbox important planned completed any_label any_task "
            "assigned");
  Row inbox = row(EntityKind::List, "I", {{"title", "Inbox"}, {"kind", "inbox"}});
  Row themed = inbox;
  themed.extra.set("theme", "teal");
  EXPECT_EQ(views({{inbox, themed}}), "home lists list:I search inbox");
  const Row label = row(EntityKind::Label, "B", {{"name", "x"}});
  EXPECT_EQ(views({{std::nullopt, label}}), "home label:B");
  Row renamed = label;
  renamed.fields.set("name", "y");
  EXPECT_EQ(views({{label, renamed}}), "home label:B today suggestions all inbox search important planned completed "
                                       "any_list any_label any_task assigned");
  // The user's own place of a shared list: search groups hits by it. It is
  // the place of the list it names, of its own id only when it names none.
  const Row place = row(EntityKind::ListPersonal, "p", {{"list_id", "L"}, {"group_id", "G"}});
  EXPECT_EQ(views({{std::nullopt, place}}), "home lists list:L search");
  Row moved = place;
  moved.fields.set("list_id", "M");
  EXPECT_EQ(views({{place, moved}}), "home lists list:L list:M search");
  EXPECT_EQ(views({{std::nullopt, row(EntityKind::ListPersonal, "L", {{"group_id", "G"}})}}), "home lists list:L search");
  const Row pref = row(EntityKind::ListNotificationPref, "L", {{"list_id", "L"}, {"mode", "all"}});
  EXPECT_EQ(views({{std::nullopt, pref}}), "list_sharing:L");
  const Row link = row(EntityKind::Link, "k", {{"task_id", "t"}});
  EXPECT_EQ(views({{std::nullopt, link}}), "task:t");
}

}  // namespace
}  // namespace bx::changes
