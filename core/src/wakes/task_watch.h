// TaskWatch: what the reminder and badge planners need of the tasks, read
// once and then kept in step with each committed change set it is shown (a
// command's, or the rows a sync session's commit wrote), so that planning
// after a command or a sync page reads no task: the reminder of every open
// task that has one, and (once the badge asks for them) how many open tasks
// fall due on each day. Reading it asks SQLite for the tasks with a
// reminder alone and for the due days as counts, so neither costs a map
// entry per task of the store. A commit it was not shown moves the store's
// write revision past the one it follows, and the next refresh reads it
// again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "protocol/outcome/effect.h"
#include "read/task_rows.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/rows.h"
#include "store/tombstones.h"

namespace bx::wakes {

// One task as the planners see it. Open means not done: a task whose
// is_done is unset counts as open, as every view shows it.
struct TaskFacts {
  std::string id;
  std::string list_id;
  std::string title;
  bool open = false;
  std::optional<std::string> own_reminder;  // reminder_at while the reminder is on
  std::optional<std::string> due_day;       // the due date's first ten characters, a valid day
};

class TaskWatch {
 public:
  // Reads the reminders, the personal reminders and the lists with a sync
  // stream again unless the watch follows the store's write revision; with
  // `due_days`, also the due days, when they are not held yet.
  store::StoreStatus refresh(store::Connection& c, bool due_days = false);
  // Folds in the change set of one commit (one write revision): a task's
  // due day moves from its before-image to its after-image. Looks up a task
  // by id when only its personal row changed; a failing lookup, or a
  // before-image the counts never saw, leaves everything to the next refresh.
  void follow(store::Connection& c, std::span<const store::RowChange> changes);
  // A commit made below the engine (a sync session's) that the watch is
  // told of: announced before it writes, then reported with the rows it
  // wrote once it committed, which are folded in as `follow` folds a change
  // set. The watch then follows the revision the commit left, provided it
  // followed the store's right before the commit and the lists with a sync
  // stream stayed the same; otherwise the next refresh reads everything. A
  // commit announced and not made leaves the watch as it was.
  void before_commit(store::Connection& c);
  void after_commit(store::Connection& c, std::span<const store::RowChange> rows);
  void commit_failed() { told_from_.reset(); }
  // The first reading, sharing the pass over the tasks table that the
  // opener's tombstone rescan makes anyway: begin_reading reads the
  // revision, the lists with a sync stream and the personal reminders, and
  // gives the rider that takes the tasks with a reminder of their own (and
  // with `due_days`, the due days) from that pass; end_reading reads the
  // tasks of the personal reminders (and the tasks with a reminder itself
  // when the rider was not served, leaving the due days to the refresh that
  // asks for them). A failure leaves everything to the next refresh.
  store::StoreResult<store::RescanRider> begin_reading(store::Connection& c, bool due_days = false);
  store::StoreStatus end_reading(store::Connection& c, bool rider_served);
  // Forgets everything: the next refresh reads it all.
  void clear();

  // The first `cap` reminders strictly after `now`, by instant, equal
  // instants by task id. A task in a list with a sync stream reminds only
  // through the user's personal row, any other only through its own.
  std::vector<Reminder> upcoming(int64_t now, uint32_t cap) const;
  // How many open tasks are due on `today` or earlier; the due days must
  // have been asked for by the last refresh (none are counted otherwise).
  uint64_t due_by(std::string_view today) const;
  // A task of the list does not show (read/task_rows.h): it waits, unseen,
  // in a list held deleted, so it neither reminds nor counts. Kept with the
  // rest, read again when a change set moves a task between lists, makes or
  // deletes one, or touches a list.
  bool hides(std::string_view list_id) const { return !unshown_.empty() && unshown_.contains(std::string(list_id)); }
  const read::UnshownLists& hiding_lists() const { return unshown_; }
  // Moves whenever the lists that hide their tasks change.
  uint64_t unshown_generation() const { return unshown_generation_; }

 private:
  struct Followed {
    TaskFacts facts;
    std::optional<std::pair<int64_t, std::string>> reminder;  // instant, text as stored
  };
  using DayCounts = std::map<std::string, uint64_t, std::less<>>;

  // Folds in one commit's change set; false when it left everything to
  // the next refresh.
  bool fold(store::Connection& c, std::span<const store::RowChange> changes);
  store::StoreStatus read_reminders(store::Connection& c);
  store::StoreStatus read_personal(store::Connection& c);
  store::StoreStatus read_own_reminders(store::Connection& c);
  store::StoreStatus read_personal_tasks(store::Connection& c);
  // Puts the task whose facts the row holds from column `first` on.
  void put_row(const store::ResultRow& r, int first);
  // A row of the rider's pass: its due day counted, when asked for, and the
  // task put when it may remind.
  void take_row(const store::ResultRow& r, int first);
  store::StoreStatus read_due_days(store::Connection& c);
  // Reads the lists that hide their tasks; when they changed, the due
  // counts (which leave those tasks out) are read again when next asked.
  store::StoreStatus read_unshown(store::Connection& c);
  void put(TaskFacts facts);
  void erase(const std::string& task_id);
  void set_personal(const std::string& task_id, std::optional<std::string> at);
  // Adds (+1) or takes away (-1) a task's due day; false when a day to take
  // away was never counted.
  bool count_due(const TaskFacts& facts, int delta);
  // Counts the due day of an open task, unless its list hides it.
  void add_due(DayCounts& counts, const json::Value& list_id, const json::Value& due_date) const;

  std::optional<int64_t> rev_;  // the write revision followed; none before the first reading
  std::optional<int64_t> reading_rev_;  // between begin_reading and end_reading
  std::optional<int64_t> told_from_;    // the revision an announced commit starts from, while followed
  std::optional<DayCounts> reading_due_;  // the due days the rider counts
  std::unordered_set<std::string> streams_;                // list ids with a sync stream
  std::unordered_map<std::string, std::string> personal_;  // task id -> the user's reminder text
  // Open tasks with a reminder text of their own or personal.
  std::unordered_map<std::string, Followed> tasks_;
  std::set<std::pair<int64_t, std::string>> by_instant_;  // (instant, task id) of each reminder
  std::optional<DayCounts> due_days_;                     // due day -> open tasks; none until asked
  read::UnshownLists unshown_;
  uint64_t unshown_generation_ = 0;
};

}  // namespace bx::wakes
