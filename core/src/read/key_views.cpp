#include "read/key_views.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "read/columns.h"
#include "read/orderings.h"
#include "read/settings.h"
#include "store/key_values.h"
#include "store/rows.h"

namespace bx::read {

namespace {

using store::EntityKind;
using store::json_str;
using store::Row;
using store::SqlValue;
using store::StoreError;
using store::StoreResult;

// The synced field's text; the empty text when absent or not a text.
std::string_view text_of(const Row& r, std::string_view field) {
  const json::Value* v = r.fields.find(field);
  return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}
std::string text_or_empty(const Row& r, std::string_view field) { return std::string(text_of(r, field)); }

// Position (absent or not text: the empty text), then id.
bool compare_position_id(const Row& a, const Row& b) {
  const std::string_view pa = text_of(a, "position"), pb = text_of(b, "position");
  if (pa != pb) return pa < pb;
  return a.id < b.id;
}

// The greater completion text first; an absent one is the empty text.
bool compare_completed_newest_first(const Row* a, const Row* b) {
  return text_of(*a, "completed_at") > text_of(*b, "completed_at");
}

bool compare_inbox_first(const Row& a, const Row& b) {
  return json_str(a, "kind") == "inbox" && json_str(b, "kind") != "inbox";
}

StoreResult<std::vector<Row>> load_sorted(store::Connection& c, EntityKind kind, store::WhereClause where,
                                          std::span<const SqlValue> params) {
  auto rows = store::load_rows(c, kind, where, params);
  if (!rows) return err(std::move(rows).error());
  stable_sort_by(*rows, compare_position_id);
  return rows;
}

// The step counts of the tasks, and which are on the day's plan.
struct TaskJoins {
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> steps;  // task id -> (done, total)
  std::unordered_set<std::string> in_today;

  void add_steps(const std::vector<Row>& rows) {
    for (const Row& s : rows) {
      auto& [done, total] = steps[text_or_empty(s, "task_id")];
      ++total;
      if (store::json_bool(s, "is_done")) ++done;
    }
  }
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
  if (auto due = json_str(task, "due_date"); due && !due->empty()) t.due_date = std::move(due);
  if (const auto it = j.steps.find(task.id); it != j.steps.end()) {
    t.steps_done = it->second.first;
    t.steps_total = it->second.second;
  }
  t.in_today = j.in_today.contains(task.id);
  return t;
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
  stable_sort_by(done, compare_completed_newest_first);
  for (const Row* t : done) completed.push_back(make_task_item(j, *t));
}

StoreResult<View> lists_view(store::Connection& c) {
  auto lists = load_sorted(c, EntityKind::List, "WHERE deleted_at IS NULL", {});
  if (!lists) return err(std::move(lists).error());
  stable_sort_by(*lists, compare_inbox_first);
  std::unordered_map<std::string, uint32_t> open;
  auto st = for_each_row(c, "SELECT list_id, is_done FROM tasks WHERE deleted_at IS NULL", {},
                         [&](const store::ResultRow& r) {
                           if (!bool_column(r, 1).value_or(false)) ++open[text_column(r, 0).value_or(std::string())];
                         });
  if (!st) return err(std::move(st).error());
  view::Lists v;
  for (const Row& l : *lists) {
    const auto it = open.find(l.id);
    v.lists.push_back({l.id, text_or_empty(l, "title"), json_str(l, "kind").value_or("list"),
                       it == open.end() ? 0 : it->second});
  }
  return View(std::move(v));
}

StoreResult<View> list_view(store::Connection& c, const std::string& id, std::string_view today) {
  const SqlValue by_id[] = {SqlValue::text(id)};
  auto lists = store::load_rows(c, EntityKind::List, "WHERE deleted_at IS NULL AND id = ?1", by_id);
  if (!lists) return err(std::move(lists).error());
  if (lists->empty()) return err(StoreError::not_ready());
  auto tasks = load_sorted(c, EntityKind::Task, "WHERE deleted_at IS NULL AND list_id = ?1", by_id);
  if (!tasks) return err(std::move(tasks).error());
  auto steps = store::load_rows(
      c, EntityKind::Step,
      "WHERE deleted_at IS NULL AND task_id IN (SELECT id FROM tasks WHERE deleted_at IS NULL AND list_id = ?1)",
      by_id);
  if (!steps) return err(std::move(steps).error());
  const SqlValue on_day[] = {SqlValue::text(std::string(today))};
  auto entries = store::load_rows(c, EntityKind::TodayEntry, "WHERE deleted_at IS NULL AND local_date = ?1", on_day);
  if (!entries) return err(std::move(entries).error());

  TaskJoins j;
  j.add_steps(*steps);
  j.add_today(*entries, today);
  std::vector<const Row*> refs;
  for (const Row& t : *tasks) refs.push_back(&t);
  view::List v;
  v.id = id;
  v.title = text_or_empty(lists->front(), "title");
  v.kind = json_str(lists->front(), "kind").value_or("list");
  task_summaries(j, refs, v.open, v.completed);
  return View(std::move(v));
}

StoreResult<View> task_view(store::Connection& c, const std::string& id, std::string_view today) {
  const SqlValue by_id[] = {SqlValue::text(id)};
  auto tasks = store::load_rows(c, EntityKind::Task, "WHERE deleted_at IS NULL AND id = ?1", by_id);
  if (!tasks) return err(std::move(tasks).error());
  auto steps = load_sorted(c, EntityKind::Step, "WHERE deleted_at IS NULL AND task_id = ?1", by_id);
  if (!steps) return err(std::move(steps).error());
  const SqlValue on_day[] = {SqlValue::text(std::string(today)), SqlValue::text(id)};
  auto entries = store::load_rows(c, EntityKind::TodayEntry,
                                  "WHERE deleted_at IS NULL AND local_date = ?1 AND task_id = ?2", on_day);
  if (!entries) return err(std::move(entries).error());

  TaskJoins j;
  j.add_steps(*steps);
  j.add_today(*entries, today);
  view::Task v;
  if (!tasks->empty()) {
    v.task = make_task_item(j, tasks->front());
    v.note = text_or_empty(tasks->front(), "note");
  }
  for (const Row& s : *steps) v.steps.push_back({s.id, text_or_empty(s, "title"), store::json_bool(s, "is_done")});
  return View(std::move(v));
}

StoreResult<View> settings_view(store::Connection& c) {
  auto settings = store::read_key_values(c, store::KeyValueTable::Settings);
  if (!settings) return err(std::move(settings).error());
  view::Settings v;
  for (std::string_view name : {"add_to_top", "star_to_top", "confirm_delete", "questions_from_assistants"}) {
    const json::Value* stored = settings->find(name);
    v.values.emplace_back(name, stored && stored->is_bool() ? stored->as_bool() : bool_setting_default(name));
  }
  return View(std::move(v));
}

}  // namespace

StoreResult<TodayView> today_tasks_for_day(store::Connection& c, std::string_view day) {
  const SqlValue on_day[] = {SqlValue::text(std::string(day))};
  auto entries = load_sorted(c, EntityKind::TodayEntry, "WHERE deleted_at IS NULL AND local_date = ?1", on_day);
  if (!entries) return err(std::move(entries).error());
  auto tasks = store::load_rows(c, EntityKind::Task,
                                "WHERE deleted_at IS NULL AND id IN "
                                "(SELECT task_id FROM today_entries WHERE deleted_at IS NULL AND local_date = ?1)",
                                on_day);
  if (!tasks) return err(std::move(tasks).error());
  auto steps = store::load_rows(c, EntityKind::Step,
                                "WHERE deleted_at IS NULL AND task_id IN "
                                "(SELECT task_id FROM today_entries WHERE deleted_at IS NULL AND local_date = ?1)",
                                on_day);
  if (!steps) return err(std::move(steps).error());

  TaskJoins j;
  j.add_steps(*steps);
  j.add_today(*entries, day);
  std::unordered_map<std::string_view, const Row*> by_id;
  for (const Row& t : *tasks) by_id.emplace(t.id, &t);
  std::vector<const Row*> planned;
  for (const Row& e : *entries) {
    const auto id = json_str(e, "task_id");
    if (!id) continue;
    const auto it = by_id.find(*id);
    if (it == by_id.end() || !it->second) continue;
    planned.push_back(it->second);
    it->second = nullptr;  // listed once
  }
  TodayView v;
  v.day = std::string(day);
  task_summaries(j, planned, v.open, v.completed);
  return v;
}

StoreResult<View> build_key_view(store::Connection& c, const ViewKey& key, std::string_view today) {
  switch (key.kind) {
    case ViewKind::Today: {
      auto v = today_tasks_for_day(c, today);
      if (!v) return err(std::move(v).error());
      return View(std::move(*v));
    }
    case ViewKind::Lists: return lists_view(c);
    case ViewKind::List: return list_view(c, key.id, today);
    case ViewKind::Task: return task_view(c, key.id, today);
    case ViewKind::Settings: return settings_view(c);
    default: return err(StoreError::not_ready());
  }
}

}  // namespace bx::read
