/*
 * Answers a view request by key from the rows in the store. build_key_view picks a builder by the
 * key's kind; the builder loads live rows, joins step counts and the day's plan entries to the
 * tasks through TaskJoins where it needs them, and turns rows into reply items. A failed read ends
 * the builder at once and its error is passed up. Tasks in lists that do not show are filtered out
 * of the single-task and Today answers after loading.
 */
#include "read/key_views.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "read/columns.h"
#include "read/orderings.h"
#include "read/settings.h"
#include "read/task_rows.h"
#include "read/today_plan.h"
#include "store/key_values.h"
#include "store/live_rows.h"

namespace bx::read {

namespace {

using store::EntityKind;
using store::json_str;
using store::Row;
using store::RowColumn;
using store::RowOrder;
using store::StoreError;
using store::StoreResult;

// The synced field's text; the empty text when absent or not a text.
std::string_view text_of(const Row& r, std::string_view field) {
  // The result points into the row, so it must not outlive the row or a change to the field;
  // text_or_empty makes a copy for longer use.
  const json::Value* v = r.fields.find(field);
  return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}
std::string text_or_empty(const Row& r, std::string_view field) { return std::string(text_of(r, field)); }

// The greater completion text first; an absent one is the empty text.
bool compare_completed_newest_first(const Row* a, const Row* b) {
  // Compares texts, which is time order for timestamps of one fixed form: 2026-03-02T08:00 comes
  // before 2026-03-01T10:00. A task without one sorts last.
  return text_of(*a, "completed_at") > text_of(*b, "completed_at");
}

bool compare_inbox_first(const Row& a, const Row& b) {
  return json_str(a, "kind") == "inbox" && json_str(b, "kind") != "inbox";
}

// The step counts of the tasks, and which are on the day's plan.
struct TaskJoins {
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> steps;  // task id -> (done, total)
  std::unordered_set<std::string> in_today;

  void add_steps(const std::vector<Row>& rows) {
    for (const Row& s : rows) {
      // Indexing creates the pair as 0, 0 at a task's first step. Three steps with one done end as
      // (1, 3).
      auto& [done, total] = steps[text_or_empty(s, "task_id")];
      ++total;
      if (store::json_bool(s, "is_done")) ++done;
    }
  }
  // Checks the day itself, so rows of other days may be passed in, and the set absorbs a task
  // planned twice.
  void add_today(const std::vector<Row>& entries, std::string_view day) {
    for (const Row& e : entries)
      if (json_str(e, "local_date") == day)
        if (auto id = json_str(e, "task_id")) in_today.insert(std::move(*id));
  }
};

TaskItem make_task_item(const TaskJoins& j, const Row& task) {
  TaskItem t;
  t.id = task.id;
  t.list_id = text_or_empty(task, "list_id");
  t.title = text_or_empty(task, "title");
  t.is_done = store::json_bool(task, "is_done");
  t.is_starred = store::json_bool(task, "is_starred");
  // An empty due date is treated as none, so the reply gives null and not an empty text.
  if (auto due = json_str(task, "due_date"); due && !due->empty()) t.due_date = std::move(due);
  if (const auto it = j.steps.find(task.id); it != j.steps.end()) {
    t.steps_done = it->second.first;
    t.steps_total = it->second.second;
  }
  t.in_today = j.in_today.contains(task.id);
  return t;
}

// Drops the tasks that do not show, as the snapshot's task rows leave them
// out (read/task_rows.h).
store::StoreStatus drop_unshown(store::Connection& c, std::vector<Row>& tasks) {
  if (tasks.empty()) return Ok{};
  auto unshown = unshown_lists(c);
  if (!unshown) return err(std::move(unshown).error());
  std::erase_if(tasks, [&](const Row& t) { return is_unshown(*unshown, json_str(t, "list_id")); });
  return Ok{};
}

// Open tasks in the given order, then the completed ones newest first.
void task_summaries(const TaskJoins& j, const std::vector<const Row*>& tasks, std::vector<TaskItem>& open,
                    std::vector<TaskItem>& completed) {
  std::vector<const Row*> done;
  for (const Row* t : tasks) {
    if (store::json_bool(*t, "is_done")) {
      done.push_back(t);
    } else {
      open.push_back(make_task_item(j, *t));
    }
  }
  // Stable, so tasks with equal or absent completion texts keep the order they were given in.
  stable_sort_by(done, compare_completed_newest_first);
  for (const Row* t : done) completed.push_back(make_task_item(j, *t));
}

StoreResult<View> lists_view(store::Connection& c, const ScreenSnapshot* kept) {
  // Built once, on first use. The callback below reads by index, so list_id must stay column 0 and
  // is_done column 1; the order of the rows does not matter to a count.
  static const store::LiveProjection kTaskLists(EntityKind::Task, "list_id, is_done",
                                                store::LiveProjection::Order::None);
  auto lists = store::load_live_rows(c, EntityKind::List, RowOrder::PositionId);
  if (!lists) return err(std::move(lists).error());
  // Stable on top of the position order: the inbox moves to the front and the other lists keep
  // their places.
  stable_sort_by(*lists, compare_inbox_first);
  std::unordered_map<std::string, uint32_t> counted;
  if (!kept) {
    auto st = store::for_each_live(c, kTaskLists, [&](const store::ResultRow& r) {
      // A null done flag counts as open, and a task without a list id is counted under the empty
      // text.
      if (!bool_column(r, 1).value_or(false)) ++counted[text_column(r, 0).value_or(std::string())];
    });
    if (!st) return err(std::move(st).error());
  }
  // The snapshot counts the open tasks of every list id alike.
  const std::unordered_map<std::string, uint32_t>& open = kept ? kept->index.open_by_list : counted;
  view::Lists v;
  for (const Row& l : *lists) {
    // A list with no open tasks may have no entry in the map, so a failed lookup means 0.
    const auto it = open.find(l.id);
    v.lists.push_back({l.id, text_or_empty(l, "title"), json_str(l, "kind").value_or("list"),
                       it == open.end() ? 0 : it->second});
  }
  return View(std::move(v));
}

StoreResult<View> list_view(store::Connection& c, const std::string& id, std::string_view today) {
  auto list = store::load_live_row(c, EntityKind::List, id);
  if (!list) return err(std::move(list).error());
  // A deleted or unknown list is an error here, while task_view answers a missing task with a null
  // task.
  if (!*list) return err(StoreError::not_ready());
  auto tasks = store::load_live_children(c, EntityKind::Task, {RowColumn::ListId, id}, RowOrder::PositionId);
  if (!tasks) return err(std::move(tasks).error());
  // The steps of the list's live tasks.
  auto steps = store::load_live_rows_in(c, EntityKind::Step, RowColumn::TaskId,
                                        {EntityKind::Task, RowColumn::Id, RowColumn::ListId}, id);
  if (!steps) return err(std::move(steps).error());
  auto entries = store::load_live_children(c, EntityKind::TodayEntry, {RowColumn::LocalDate, today});
  if (!entries) return err(std::move(entries).error());

  TaskJoins j;
  j.add_steps(*steps);
  j.add_today(*entries, today);
  // These pointers lead into tasks, which must stay unchanged until task_summaries has built its
  // items from them.
  std::vector<const Row*> refs;
  for (const Row& t : *tasks) refs.push_back(&t);
  view::List v;
  v.id = id;
  v.title = text_or_empty(**list, "title");
  v.kind = json_str(**list, "kind").value_or("list");
  task_summaries(j, refs, v.open, v.completed);
  return View(std::move(v));
}

StoreResult<View> task_view(store::Connection& c, const std::string& id, std::string_view today) {
  auto task = store::load_live_row(c, EntityKind::Task, id);
  if (!task) return err(std::move(task).error());
  // A missing task is no error: the view then has a null task and still lists the live steps that
  // name it. A task hidden by its list returns early with an empty view, without its steps.
  if (*task) {
    // Moved into a vector of one so that drop_unshown can serve here too, then moved back if it
    // survives.
    std::vector<Row> one = {std::move(**task)};
    if (auto st = drop_unshown(c, one); !st) return err(std::move(st).error());
    if (one.empty()) return View(view::Task{});
    *task = std::move(one.front());
  }
  auto steps = store::load_live_children(c, EntityKind::Step, {RowColumn::TaskId, id}, RowOrder::PositionId);
  if (!steps) return err(std::move(steps).error());
  auto entries = store::load_live_children(c, EntityKind::TodayEntry, {RowColumn::LocalDate, today},
                                           {RowColumn::TaskId, id});
  if (!entries) return err(std::move(entries).error());

  TaskJoins j;
  j.add_steps(*steps);
  j.add_today(*entries, today);
  view::Task v;
  if (*task) {
    v.task = make_task_item(j, **task);
    v.note = text_or_empty(**task, "note");
  }
  for (const Row& s : *steps) v.steps.push_back({s.id, text_or_empty(s, "title"), store::json_bool(s, "is_done")});
  return View(std::move(v));
}

StoreResult<View> settings_view(store::Connection& c) {
  auto settings = store::read_key_values(c, store::KeyValueTable::Settings);
  if (!settings) return err(std::move(settings).error());
  view::Settings v;
  for (std::string_view name : {"add_to_top", "star_to_top", "confirm_delete", "questions_from_assistants"}) {
    // A stored value that is not a boolean is passed over for the default: the text "no" under
    // star_to_top still gives true.
    const json::Value* stored = settings->find(name);
    v.values.emplace_back(name, stored && stored->is_bool() ? stored->as_bool() : bool_setting_default(name));
  }
  return View(std::move(v));
}

}  // namespace

StoreResult<TodayView> today_tasks_for_day(store::Connection& c, std::string_view day) {
  auto plan = TodayPlan::load(c, day);
  if (!plan) return err(std::move(plan).error());
  TodayView v = plan->view();
  // A task that only a waiting change put into a list held deleted does not
  // show, as the snapshot's task rows leave it out.
  if (v.open.empty() && v.completed.empty()) return v;
  // Filtering comes after the plan is built, so the tasks that remain keep their plan order.
  auto unshown = unshown_lists(c);
  if (!unshown) return err(std::move(unshown).error());
  if (unshown->empty()) return v;
  const auto hidden = [&](const TaskItem& t) { return is_unshown(*unshown, t.list_id); };
  std::erase_if(v.open, hidden);
  std::erase_if(v.completed, hidden);
  return v;
}

StoreResult<View> build_key_view(store::Connection& c, const ViewKey& key, std::string_view today,
                                  const ScreenSnapshot* kept) {
  // Lists is the one kind that uses the snapshot. A stale one would put old open counts beside
  // freshly read lists.
  switch (key.kind) {
    case ViewKind::Today: {
      auto v = today_tasks_for_day(c, today);
      if (!v) return err(std::move(v).error());
      return View(std::move(*v));
    }
    case ViewKind::Lists: return lists_view(c, kept);
    case ViewKind::List: return list_view(c, key.id, today);
    case ViewKind::Task: return task_view(c, key.id, today);
    case ViewKind::Settings: return settings_view(c);
    default: return err(StoreError::not_ready());
  }
}

}  // namespace bx::read
