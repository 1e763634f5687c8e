// TodayPlan: a day's Today plan as the widget and the `today` view show it,
// held so that a commit's changes can be put into it: the day's live
// entries, the live tasks they name and those tasks' live steps, each with
// only what the plan shows. Loading reads them in one query; taking a
// commit reads again by key only the rows it changed that bear on the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "protocol/outcome/effect.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/rows.h"

namespace bx::read {

class TodayPlan {
 public:
  static store::StoreResult<TodayPlan> load(store::Connection& c, std::string_view day);

  const std::string& day() const { return day_; }
  // Puts in the changes of one commit, which must be the only write since
  // the plan last showed the store. False when the plan stayed as it was.
  // On an error the plan is left part-way and must be dropped.
  store::StoreResult<bool> take(store::Connection& c, std::span<const store::RowChange> changes);

  // The tasks in plan order, the open ones first, then the completed ones
  // newest first; a task planned twice is listed once.
  TodayView view() const;
  // Each open task of the plan, once.
  template <class F>
  void for_each_open(F&& fn) const {
    for (const auto& [id, t] : tasks_)
      if (!t.item.is_done) fn(t.item);
  }

 private:
  struct Entry {
    std::string task_id;
    std::string position;  // empty when absent
  };
  struct Task {
    TaskItem item;
    std::string completed_at;  // empty when absent
  };
  struct Step {
    std::string task_id;
    bool done = false;
  };

  store::StoreStatus read_all(store::Connection& c);
  // Keeps the entry unless it names no task.
  void add_entry(const std::string& id, std::optional<std::string> task_id, std::string position);
  // Forgets the entry; a task no entry names any more goes with its steps.
  void remove_entry(const std::string& id);
  void remove_task(const std::string& id);
  void add_step(const std::string& id, const std::string& task_id, bool done);
  void remove_step(const std::string& id);
  // Reads the task and its steps anew.
  store::StoreStatus read_task(store::Connection& c, const std::string& id);

  std::string day_;
  std::unordered_map<std::string, Entry> entries_;           // by entry id
  std::set<std::pair<std::string, std::string>> order_;      // (position, entry id): plan order
  std::unordered_map<std::string, uint32_t> planned_;        // task id -> entries naming it
  std::unordered_map<std::string, Task> tasks_;              // the live tasks among them
  std::unordered_map<std::string, Step> steps_;              // the live steps of those
};

}  // namespace bx::read
