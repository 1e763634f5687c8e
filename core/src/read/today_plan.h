// TodayPlan: a day's Today plan as the widget and the `today` view show it,
// held so that a commit's changes can be put into it: the day's live
// entries, the live tasks they name and those tasks' live steps, each with
// only what the plan shows. Loading reads them in one query; taking a
// commit reads again by key only the rows it changed that bear on the plan.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/outcome/effect.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/rows.h"

namespace bx::read {

class TodayPlan {
 public:
  TodayPlan() = default;
  // Its records point at one another.
  TodayPlan(const TodayPlan&) = delete;
  TodayPlan& operator=(const TodayPlan&) = delete;
  TodayPlan(TodayPlan&&) = default;
  TodayPlan& operator=(TodayPlan&&) = default;

  static store::StoreResult<TodayPlan> load(store::Connection& c, std::string_view day);

  const std::string& day() const { return day_; }
  // Puts in the changes of one commit, which must be the only write since
  // the plan last showed the store; reads nothing when none bears on the
  // plan. False when the plan stayed as it was. On an error the plan is
  // left part-way and must be dropped.
  store::StoreResult<bool> take(store::Connection& c, std::span<const store::RowChange> changes);

  // The tasks in plan order, the open ones first, then the completed ones
  // newest first; a task planned twice is listed once.
  TodayView view() const;
  // The same as its JSON text, but for the tasks `hidden` names by their
  // list; each task is written once until it changes.
  TodayViewText view_text(const std::function<bool(std::string_view list_id)>& hidden = nullptr) const;
  // Each open task of the plan, once.
  template <class F>
  void for_each_open(F&& fn) const {
    for (const auto& [id, p] : planned_)
      if (p.task && !p.task->item.is_done) fn(p.task->item);
  }
  // The ids of the day's live entries that name the task, live or not.
  std::span<const std::string> entries_of(const std::string& task_id) const {
    const auto it = planned_.find(task_id);
    if (it == planned_.end()) return {};
    return it->second.entries;
  }

 private:
  struct Task {
    TaskItem item;
    std::string completed_at;  // empty when absent
    mutable uint64_t listed = 0;  // the view that listed it last
    mutable std::string json;     // the item's JSON text; empty until written, and when item changes
  };
  // A task id the entries name: the entries that do, and the task while it
  // is live.
  struct Planned {
    std::vector<std::string> entries;
    std::optional<Task> task;
  };
  struct Entry {
    std::string position;  // empty when absent
    std::pair<const std::string, Planned>* planned;  // its task id and record
  };
  struct Step {
    std::string task_id;
    bool done = false;
  };

  // The tasks a view lists, open and completed, in its order.
  void listed(std::vector<const Task*>& open, std::vector<const Task*>& done) const;
  store::StoreStatus read_all(store::Connection& c);
  // Keeps the entry unless it names no task.
  void add_entry(const std::string& id, std::optional<std::string> task_id, std::string position);
  // Forgets the entry; a task no entry names any more goes with its steps.
  void remove_entry(const std::string& id);
  // The live task of a planned id; null when there is none.
  Task* task_of(const std::string& id);
  void put_task(const std::string& id, Task task);
  void remove_task(const std::string& id);
  void add_step(const std::string& id, const std::string& task_id, bool done);
  void remove_step(const std::string& id);
  // Reads the task and its steps anew.
  store::StoreStatus read_task(store::Connection& c, const std::string& id);
  // Reads these entries, tasks and steps again by key and puts them in;
  // whether anything changed.
  store::StoreResult<bool> read_again(store::Connection& c, const std::vector<std::string>& entries,
                                      const std::vector<std::string>& tasks, const std::vector<std::string>& steps);

  std::string day_;
  // Node-based, so that entries may point at their task's record.
  std::unordered_map<std::string, Planned> planned_;      // by task id
  std::unordered_map<std::string, Entry> entries_;        // by entry id
  std::map<std::pair<std::string, std::string>, const Entry*> order_;  // (position, entry id): plan order
  std::unordered_map<std::string, Step> steps_;           // the live steps of the live planned tasks
  mutable uint64_t views_ = 0;
};

}  // namespace bx::read
