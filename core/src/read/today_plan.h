// TodayPlan: a day's Today plan as the widget and the `today` view show it,
// held so that a commit's changes can be put into it: the day's live
// entries, the live tasks they name and those tasks' live steps, each with
// only what the plan shows. Loading reads them in one query; taking a
// commit reads again by key only the rows it changed that bear on the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/outcome/effect.h"
#include "read/task_rows.h"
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
  // newest first; a task planned twice is listed once, at its first entry.
  TodayView view() const;
  // The same as the JSON texts of its tasks, but for the tasks of the lists
  // `hidden` names; each task is written once until it changes.
  TodayViewText view_text(const UnshownLists* hidden = nullptr) const;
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
    mutable TodayViewText::Piece json;  // the item's JSON text; null until written, and when item changes
  };
  // A task id the entries name: the entries that do, and the task while it
  // is live.
  struct Planned {
    std::vector<std::string> entries;
    std::optional<Task> task;
    // While the task is live: (position, entry id) of its first entry in
    // plan order, and the listing that holds it.
    std::pair<std::string, std::string> place;
    enum class In : uint8_t { None, Open, Done } in = In::None;
  };
  // The listing, kept in view order as commits come so that a view neither
  // walks the entries nor sorts: open tasks by place, completed ones newest
  // completion first (an absent one is the empty text), then by place.
  // A listed task with its text (null until a view writes it), so that a
  // view reads the listing alone.
  struct Listed {
    const Planned* planned;
    mutable TodayViewText::Piece text;
  };
  struct ByPlace {
    bool operator()(const Listed& a, const Listed& b) const { return a.planned->place < b.planned->place; }
  };
  struct ByCompletion {
    bool operator()(const Listed& a, const Listed& b) const {
      const int c = a.planned->task->completed_at.compare(b.planned->task->completed_at);
      return c != 0 ? c > 0 : a.planned->place < b.planned->place;
    }
  };
  struct Entry {
    std::string position;  // empty when absent
    std::pair<const std::string, Planned>* planned;  // its task id and record
  };
  struct Step {
    std::string task_id;
    bool done = false;
  };

  // The record in its listing, or null.
  Listed* find_listed(const Planned& p);
  // Takes the record out of the listing; before its place or its task changes.
  void unlist(Planned& p);
  // Puts it back at its place, when its task is live.
  void relist(Planned& p);
  // Sets its place and listing; false when its task is not live.
  bool placed(Planned& p) const;
  // Its task's text is to be written again.
  void restate(const std::string& task_id);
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
  std::unordered_map<std::string, Step> steps_;           // the live steps of the live planned tasks
  // Sorted vectors rather than trees: a view walks them from end to end,
  // while a commit moves a task or two.
  std::vector<Listed> open_;  // by ByPlace
  std::vector<Listed> done_;  // by ByCompletion
  bool loading_ = false;  // read_all lists every task once it is done
};

}  // namespace bx::read
