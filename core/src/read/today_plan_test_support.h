// Today's plan read the long way, for tests to hold the kept and the
// projected plans against: every live entry of the day, task and step as a
// whole row through the row reader, joined in memory.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "protocol/outcome/effect.h"
#include "store/live_rows.h"

namespace bx::read::testing {

// Loads the day's entries in order, then the tasks and steps they name, and walks the entries to
// list each task at its first one. Open tasks keep entry order, completed ones go by completion
// time, latest first. The first load that fails ends the reading with its error.
inline store::StoreResult<TodayView> whole_today_plan(store::Connection& c, std::string_view day) {
  using store::EntityKind;
  using store::Row;
  using store::RowColumn;
  // Both loads below select by the same set of planned task ids, so the steps belong to the tasks
  // that are read.
  const store::LiveSet planned{EntityKind::TodayEntry, RowColumn::TaskId, RowColumn::LocalDate};
  auto entries = store::load_live_children(c, EntityKind::TodayEntry, {RowColumn::LocalDate, day},
                                           store::RowOrder::PositionId);
  if (!entries) return err(std::move(entries).error());
  auto tasks = store::load_live_rows_in(c, EntityKind::Task, RowColumn::Id, planned, day);
  if (!tasks) return err(std::move(tasks).error());
  auto steps = store::load_live_rows_in(c, EntityKind::Step, RowColumn::TaskId, planned, day);
  if (!steps) return err(std::move(steps).error());

  auto text = [](const Row& r, std::string_view field) { return store::json_str(r, field).value_or(std::string()); };
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> counts;  // task id -> (done, total)
  for (const Row& s : *steps) {
    // A task's first step creates its pair as (0, 0).
    auto& [done, total] = counts[text(s, "task_id")];
    ++total;
    if (store::json_bool(s, "is_done")) ++done;
  }
  std::unordered_set<std::string> in_today;
  for (const Row& e : *entries)
    if (store::json_str(e, "local_date") == day)
      if (auto id = store::json_str(e, "task_id")) in_today.insert(std::move(*id));
  std::unordered_map<std::string, const Row*> by_id;
  // The pointers lead into `tasks`, which must stay unchanged until the view is built.
  for (const Row& t : *tasks) by_id.emplace(t.id, &t);
  TodayView v;
  v.day = std::string(day);
  std::vector<const Row*> done;
  auto item = [&](const Row& t) {
    TaskItem i;
    i.id = t.id;
    i.list_id = text(t, "list_id");
    i.title = text(t, "title");
    i.is_done = store::json_bool(t, "is_done");
    i.is_starred = store::json_bool(t, "is_starred");
    if (auto due = store::json_str(t, "due_date"); due && !due->empty()) i.due_date = std::move(due);
    if (const auto it = counts.find(t.id); it != counts.end()) std::tie(i.steps_done, i.steps_total) = it->second;
    i.in_today = in_today.contains(t.id);
    return i;
  };
  for (const Row& e : *entries) {
    const auto id = store::json_str(e, "task_id");
    const auto it = id ? by_id.find(*id) : by_id.end();
    // Skips an entry without a task id, one whose task was not loaded, and a further entry of a
    // task already listed, whose pointer was set to null below.
    if (it == by_id.end() || !it->second) continue;
    if (store::json_bool(*it->second, "is_done")) {
      done.push_back(it->second);
    } else {
      v.open.push_back(item(*it->second));
    }
    it->second = nullptr;  // listed once
  }
  // Times compare as text, so a missing one, read as empty, goes last. The sort is stable, which
  // leaves equal times in entry order.
  std::stable_sort(done.begin(), done.end(),
                   [&](const Row* a, const Row* b) { return text(*a, "completed_at") > text(*b, "completed_at"); });
  for (const Row* t : done) v.completed.push_back(item(*t));
  return v;
}

}  // namespace bx::read::testing
