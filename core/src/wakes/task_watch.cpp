/*
 * Keeps in memory the open tasks that may remind, indexed by instant, and the number of open tasks
 * for each due day. A full read fills this, either by refresh or by begin_reading, its row
 * callback and end_reading, and rev_ records the store revision it matches. Later changes are
 * folded in by follow, or by before_commit and after_commit around a commit. When a fold fails,
 * everything is cleared and the next refresh reads again. upcoming and due_by answer from memory
 * alone, so a refresh has to come first.
 */
#include "wakes/task_watch.h"

#include <algorithm>
#include <utility>

#include "days/day.h"
#include "hlc/iso_time.h"
#include "store/codec.h"
#include "store/live_rows.h"
#include "store/sync_meta.h"
#include "store/transaction.h"

namespace bx::wakes {

namespace {

using store::ColumnType;

using store::LiveProjection;

std::optional<std::string> text_of(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return v.as_string();
}
bool true_of(const json::Value& v) { return v.is_bool() && v.as_bool(); }

// The values as the row codec decodes them, so that a task read here and
// the same task in a change set give the same facts.
// The due date's first ten characters, when they form a valid day.
std::optional<std::string> due_day_of(const json::Value& due_date) {
  auto due = text_of(due_date);
  if (!due) return std::nullopt;
  // "2026-06-09T10:00:00Z" becomes "2026-06-09". A shorter text stays as it is and is left to the
  // validity check.
  due->resize(std::min<size_t>(due->size(), 10));
  if (!days::is_valid_day(*due)) return std::nullopt;
  return due;
}

// The values as the row codec decodes them, so that a task read here and
// the same task in a change set give the same facts.
TaskFacts facts_of(std::string id, const json::Value& list_id, const json::Value& title, const json::Value& is_done,
                   const json::Value& reminder_at, const json::Value& reminder_on, const json::Value& due_date) {
  TaskFacts f;
  f.id = std::move(id);
  f.list_id = text_of(list_id).value_or(std::string());
  f.title = text_of(title).value_or(std::string());
  f.open = !true_of(is_done);
  // The text is taken unparsed. put turns it into an instant and copes with one that can't be
  // read.
  if (store::reminder_switched_on(&reminder_on)) f.own_reminder = text_of(reminder_at);
  f.due_day = due_day_of(due_date);
  return f;
}

TaskFacts facts_of(const store::Row& r) {
  using store::row_field;
  return facts_of(r.id, row_field(r, "list_id"), row_field(r, "title"), row_field(r, "is_done"),
                  row_field(r, "reminder_at"), row_field(r, "reminder_on"), row_field(r, "due_date"));
}

// The user's reminder text of a live personal row whose reminder is on.
std::optional<std::string> personal_reminder(const store::Row& r) {
  // A deleted or switched-off personal row gives no text, which set_personal takes as a removal.
  if (r.deleted_at || !store::reminder_switched_on(r)) return std::nullopt;
  return store::json_str(r, "reminder_at");
}

// The SQL side of "has a reminder": a superset of the rows whose
// reminder_on leaves the reminder on (NULL does, a numeric zero never) and
// whose reminder_at decodes as a text; the codec decides for each row it
// gives.
#define BX_HAS_REMINDER "reminder_at IS NOT NULL AND (reminder_on IS NULL OR reminder_on != 0)"
constexpr char kHasReminder[] = BX_HAS_REMINDER;
// For the shared scan that also counts due days: a dated task must come through even when it has
// no reminder.
constexpr char kHasReminderOrDueDate[] = "(" BX_HAS_REMINDER ") OR due_date IS NOT NULL";
#undef BX_HAS_REMINDER
// put_row and take_row read these by position, from id at 0 to due_date at 6. Order and indexes
// have to change together.
constexpr char kTaskFacts[] = "id, list_id, title, is_done, reminder_at, reminder_on, due_date";

}  // namespace

store::StoreStatus TaskWatch::refresh(store::Connection& c, bool due_days) {
  // One read transaction, so that the revision and the rows read under it belong to the same state
  // of the store.
  return store::in_read_transaction(c, [&]() -> store::StoreStatus {
    BX_LET(const std::optional<store::StoreHeader> header, store::read_store_header(c));
    const int64_t rev = header ? header->write_rev : 0;
    // An unset rev_ differs from every number, so a cleared watch is read in full. A store without
    // a header counts as revision 0.
    if (rev_ != rev) {
      clear();
      if (auto st = read_reminders(c); !st) {
        clear();
        return st;
      }
      rev_ = rev;
    }
    // Due days are read only on request and may be missing at a current revision. If reading them
    // fails, the reminders already read stay valid.
    if (due_days && !due_days_)
      if (auto st = read_due_days(c); !st) {
        due_days_.reset();
        return st;
      }
    return Ok{};
  });
}

// The order matters: put looks at the streams and personal reminders, so these must be in place
// before any task is. The last step fetches just the tasks that the third did not bring in.
store::StoreStatus TaskWatch::read_reminders(store::Connection& c) {
  BX_TRY(read_unshown(c));
  BX_TRY(read_personal(c));
  BX_TRY(read_own_reminders(c));
  return read_personal_tasks(c);
}

store::StoreStatus TaskWatch::read_personal(store::Connection& c) {
  BX_LET(const std::vector<std::string> streams, store::load_stream_ids(c));
  streams_.insert(streams.begin(), streams.end());
  static const LiveProjection kPersonal(store::EntityKind::TaskPersonal, "task_id, reminder_at, reminder_on",
                                        store::Condition(kHasReminder), LiveProjection::Order::Storage);
  return store::for_each_live(c, kPersonal, [&](const store::ResultRow& r) {
    const auto task_id = text_of(store::decode_column(r, 0, ColumnType::Text));
    const json::Value on = store::decode_column(r, 2, ColumnType::Bool);
    // The SQL condition lets through more rows than count, so the decoded switch is tested again.
    if (!task_id || !store::reminder_switched_on(&on)) return;
    // If several rows name the same task, the last one in storage order wins.
    if (auto at = text_of(store::decode_column(r, 1, ColumnType::Text))) personal_.insert_or_assign(*task_id, *at);
  });
}

store::StoreStatus TaskWatch::read_own_reminders(store::Connection& c) {
  static const LiveProjection kReminding(store::EntityKind::Task, kTaskFacts, store::Condition(kHasReminder),
                                         LiveProjection::Order::Storage);
  return store::for_each_live(c, kReminding, [&](const store::ResultRow& r) { put_row(r, 0); });
}

// The tasks of the personal reminders not read yet, one by one.
store::StoreStatus TaskWatch::read_personal_tasks(store::Connection& c) {
  static const LiveProjection kById(store::EntityKind::Task, kTaskFacts, store::RowColumn::Id,
                                    LiveProjection::Order::None);
  // put changes tasks_ and by_instant_ but not personal_, so the loop's iterators stay valid.
  for (const auto& [task_id, at] : personal_)
    if (!tasks_.contains(task_id))
      BX_TRY(store::for_each_live(c, kById, task_id, [&](const store::ResultRow& r) { put_row(r, 0); }));
  return Ok{};
}

// `first` is where the task columns start in the row, since a shared scan may put other columns
// before them.
void TaskWatch::put_row(const store::ResultRow& r, int first) {
  auto col = [&](int i, ColumnType t) { return store::decode_column(r, first + i, t); };
  put(facts_of(text_of(col(0, ColumnType::Text)).value_or(std::string()), col(1, ColumnType::Text),
               col(2, ColumnType::Text), col(3, ColumnType::Bool), col(4, ColumnType::Text), col(5, ColumnType::Bool),
               col(6, ColumnType::Text)));
}

void TaskWatch::take_row(const store::ResultRow& r, int first) {
  auto col = [&](int i, ColumnType t) { return store::decode_column(r, first + i, t); };
  // Counted before the reminder test, because a task with a due date need not have a reminder.
  if (reading_due_ && !true_of(col(3, ColumnType::Bool)))
    add_due(*reading_due_, col(1, ColumnType::Text), col(6, ColumnType::Text));
  // A task that cannot remind would only be left out by put.
  const json::Value on = col(5, ColumnType::Bool);
  const bool own = store::reminder_switched_on(&on) && col(4, ColumnType::Text).is_string();
  // Personal reminders matter here for rows that came only for their due date. Those the scan does
  // not bring are fetched in end_reading.
  if (own || (!personal_.empty() && personal_.contains(text_of(col(0, ColumnType::Text)).value_or(std::string()))))
    put_row(r, first);
}

// Starts a full read whose task rows come from someone else's scan. rev_ stays unset until
// end_reading, so changes told in between are not folded into half-read data.
store::StoreResult<store::RescanRider> TaskWatch::begin_reading(store::Connection& c, bool due_days) {
  clear();
  auto st = store::in_read_transaction(c, [&]() -> store::StoreStatus {
    BX_LET(const std::optional<store::StoreHeader> header, store::read_store_header(c));
    BX_TRY(read_unshown(c));
    BX_TRY(read_personal(c));
    reading_rev_ = header ? header->write_rev : 0;
    return Ok{};
  });
  if (!st) {
    clear();
    return err(std::move(st).error());
  }
  if (due_days) reading_due_.emplace();
  // The callback holds `this`, so the watch must neither move nor go away while the rider is in
  // use.
  return store::RescanRider{store::EntityKind::Task, store::ColumnList(kTaskFacts),
                            due_days ? store::Condition(kHasReminderOrDueDate) : store::Condition(kHasReminder),
                            [this](const store::ResultRow& r, int first) { take_row(r, first); }};
}

store::StoreStatus TaskWatch::end_reading(store::Connection& c, bool rider_served) {
  // A clear since begin_reading, such as one by refresh, cancels the reading, and nothing is left
  // to finish.
  if (!reading_rev_) return Ok{};
  const int64_t rev = *reading_rev_;
  auto st = store::in_read_transaction(c, [&]() -> store::StoreStatus {
    // Without the scan the tasks with their own reminders are read here. Due days are then left to
    // a later refresh.
    if (!rider_served) BX_TRY(read_own_reminders(c));
    return read_personal_tasks(c);
  });
  if (!st) {
    clear();
    return st;
  }
  reading_rev_.reset();
  // This is the revision seen at the start. If the store has moved on since, the next refresh
  // finds a difference and reads everything again.
  rev_ = rev;
  if (rider_served && reading_due_) due_days_ = std::move(reading_due_);
  reading_due_.reset();
  return Ok{};
}

store::StoreStatus TaskWatch::read_due_days(store::Connection& c) {
  static const LiveProjection kDated(store::EntityKind::Task, "due_date, is_done, list_id",
                                     store::Condition("due_date IS NOT NULL"), LiveProjection::Order::None);
  // Filled aside and moved in at the end, so a failed read leaves no partial counts.
  DayCounts counts;
  auto st = store::for_each_live(c, kDated, [&](const store::ResultRow& r) {
    if (!true_of(store::decode_column(r, 1, ColumnType::Bool)))
      add_due(counts, store::decode_column(r, 2, ColumnType::Text), store::decode_column(r, 0, ColumnType::Text));
  });
  if (!st) return st;
  due_days_ = std::move(counts);
  return Ok{};
}

store::StoreStatus TaskWatch::read_unshown(store::Connection& c) {
  BX_LET(read::UnshownLists lists, read::unshown_lists(c));
  if (lists == unshown_) return Ok{};
  unshown_ = std::move(lists);
  ++unshown_generation_;
  // The counts leave out tasks in hidden lists, so they hold for the old lists only. Reminders can
  // stay, as upcoming tests the list when asked.
  due_days_.reset();
  return Ok{};
}

void TaskWatch::add_due(DayCounts& counts, const json::Value& list_id, const json::Value& due_date) const {
  const auto day = due_day_of(due_date);
  if (!day || (list_id.is_string() && hides(list_id.as_string()))) return;
  if (const auto it = counts.find(*day); it != counts.end()) {
    ++it->second;
  } else {
    counts.emplace(*day, 1);
  }
}

void TaskWatch::follow(store::Connection& c, std::span<const store::RowChange> changes) {
  // One call stands for one store revision. If fold fails it has already cleared rev_, and nothing
  // is added.
  if (rev_ && fold(c, changes)) *rev_ += 1;
}

void TaskWatch::before_commit(store::Connection& c) {
  told_from_.reset();
  if (!rev_) return;
  auto header = store::read_store_header(c);
  // Changes may be folded only onto the exact state they were made from. With any other revision,
  // told_from_ stays unset and after_commit does nothing.
  if (header && (*header ? (*header)->write_rev : 0) == *rev_) told_from_ = rev_;
}

void TaskWatch::after_commit(store::Connection& c, std::span<const store::RowChange> rows) {
  // Taken out at once, so one before_commit serves no more than one after_commit. The comparison
  // below also catches a watch that was cleared or moved on in between.
  const std::optional<int64_t> from = std::exchange(told_from_, std::nullopt);
  if (!from || rev_ != from) return;  // not followed: the next refresh reads everything anyway
  std::optional<int64_t> rev;
  auto st = store::in_read_transaction(c, [&]() -> store::StoreStatus {
    BX_LET(const std::optional<store::StoreHeader> header, store::read_store_header(c));
    // A session's commit may give a list a sync stream or take one away,
    // which changes whose reminder counts for the list's tasks.
    BX_LET(const std::vector<std::string> streams, store::load_stream_ids(c));
    // Returning here leaves `rev` unset, which leads to the clear below: a changed stream set can
    // alter the reminder of tasks that are not among the changed rows.
    if (streams.size() != streams_.size() ||
        !std::all_of(streams.begin(), streams.end(), [&](const std::string& id) { return streams_.contains(id); }))
      return Ok{};
    if (fold(c, rows)) rev = header ? header->write_rev : 0;
    return Ok{};
  });
  if (st && rev) {
    rev_ = rev;
  } else {
    clear();
  }
}

// Applies the changes in order. Each return of false follows a clear, so callers need not undo a
// partly applied batch.
bool TaskWatch::fold(store::Connection& c, std::span<const store::RowChange> changes) {
  // Whether the lists that hide their tasks may have changed: a list was
  // written, or a task came live in a list not known to hide it.
  bool lists_moved = false;
  for (const store::RowChange& change : changes) {
    // A removed row has no `after`, so its `before` must then be present.
    const store::Row& any = change.after ? *change.after : *change.before;
    if (any.kind == store::EntityKind::List) lists_moved = true;
    if (any.kind == store::EntityKind::Task && change.after && !change.after->deleted_at) {
      const auto list = store::json_str(*change.after, "list_id");
      const bool was_live = change.before && !change.before->deleted_at;
      if (list && !hides(*list) && (!was_live || store::json_str(*change.before, "list_id") != list)) lists_moved = true;
    }
    if (any.kind == store::EntityKind::Task) {
      std::optional<TaskFacts> after;
      if (change.after && !change.after->deleted_at) after = facts_of(*change.after);
      if (due_days_) {
        // The old state is taken off before the new one is added: a due date moved from the 9th to
        // the 10th lowers one day and raises the other.
        if (change.before && !change.before->deleted_at && !count_due(facts_of(*change.before), -1)) {
          clear();  // counts that drifted: read again at the next refresh
          return false;
        }
        if (after) count_due(*after, 1);
      }
      if (after) {
        put(std::move(*after));
      } else {
        erase(any.id);
      }
    } else if (any.kind == store::EntityKind::TaskPersonal) {
      const auto before_task = change.before ? store::json_str(*change.before, "task_id") : std::nullopt;
      const auto after_task = change.after ? store::json_str(*change.after, "task_id") : std::nullopt;
      // A personal row that was removed or now names another task must stop reminding for the old
      // one.
      if (before_task && before_task != after_task) set_personal(*before_task, std::nullopt);
      if (!after_task) continue;
      set_personal(*after_task, personal_reminder(*change.after));
      // set_personal has already updated a followed task. Only a task that is not followed yet,
      // but now has a personal reminder, needs its row.
      if (tasks_.contains(*after_task) || !personal_.contains(*after_task)) continue;
      // Only the personal row changed: its task as stored.
      auto task = store::select_row_by_id(c, store::EntityKind::Task, *after_task);
      if (!task) {
        clear();  // read again at the next refresh
        return false;
      }
      if (*task && !(*task)->deleted_at) put(facts_of(**task));
    }
  }
  // Comes last, so the loop adjusts the counts by the same hidden lists they were built with. If
  // the lists differ, read_unshown drops the counts.
  if (lists_moved && !read_unshown(c)) {
    clear();
    return false;
  }
  return true;
}

// Leaves unshown_ in place: read_unshown compares the newly read lists with it to tell whether
// they changed.
void TaskWatch::clear() {
  rev_.reset();
  reading_rev_.reset();
  told_from_.reset();
  reading_due_.reset();
  streams_.clear();
  personal_.clear();
  tasks_.clear();
  by_instant_.clear();
  due_days_.reset();
}

std::vector<Reminder> TaskWatch::upcoming(int64_t now, uint32_t cap) const {
  std::vector<Reminder> out;
  // `now + 1` below would overflow.
  if (now == INT64_MAX) return out;
  // An empty id sorts before every other, so the search starts at the first task of the next
  // millisecond and leaves out reminders at `now`.
  for (auto it = by_instant_.lower_bound({now + 1, std::string()}); it != by_instant_.end() && out.size() < cap; ++it) {
    const Followed& t = tasks_.at(it->second);
    // Skipped tasks don't use up the cap.
    if (hides(t.facts.list_id)) continue;
    out.push_back({t.facts.id, t.reminder->second, t.facts.title});
  }
  return out;
}

uint64_t TaskWatch::due_by(std::string_view today) const {
  uint64_t n = 0;
  // Zero also when the due days have not been read, so refresh has to be called with due_days
  // first.
  if (!due_days_) return n;
  for (auto it = due_days_->begin(); it != due_days_->end() && it->first <= today; ++it) n += it->second;
  return n;
}

void TaskWatch::put(TaskFacts facts) {
  // Before anything else, since the old instant is needed to find the index entry. It also drops a
  // task that no longer qualifies.
  erase(facts.id);
  const auto personal = personal_.find(facts.id);
  // A task may be followed without a reminder in force, such as one with its own reminder in a
  // synced list. set_personal can then update it without reading the store.
  if (!facts.open || (!facts.own_reminder && personal == personal_.end())) return;
  Followed t{std::move(facts), std::nullopt};
  const std::string& id = t.facts.id;
  std::optional<std::string> text = t.facts.own_reminder;
  // In a synced list the personal reminder replaces the task's own one, even when there is none.
  // Elsewhere the personal one is ignored.
  if (streams_.contains(t.facts.list_id))
    text = personal == personal_.end() ? std::nullopt : std::optional<std::string>(personal->second);
  if (text)
    if (const auto instant = hlc::parse_iso_time_ms(*text)) {
      t.reminder.emplace(*instant, std::move(*text));
      by_instant_.emplace(*instant, id);
    }
  // `id` refers into `t`, which is moved on the next line, so the key is copied first.
  std::string key = id;
  tasks_.insert_or_assign(std::move(key), std::move(t));
}

void TaskWatch::erase(const std::string& task_id) {
  const auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return;
  const Followed& t = it->second;
  // The index entry goes with the task, since upcoming looks up each indexed id with at() and
  // would throw on a missing one.
  if (t.reminder) by_instant_.erase({t.reminder->first, task_id});
  tasks_.erase(it);
}

// Needs due_days_ to be set. Gives false only when a day to be lowered has no count, which shows
// that the counts have drifted from the store.
bool TaskWatch::count_due(const TaskFacts& facts, int delta) {
  if (!facts.open || !facts.due_day || hides(facts.list_id)) return true;
  if (delta > 0) {
    ++(*due_days_)[*facts.due_day];
    return true;
  }
  const auto d = due_days_->find(*facts.due_day);
  if (d == due_days_->end()) return false;
  // A day at zero is removed, so a later attempt to lower it is noticed: 2 goes to 1, then the
  // entry disappears.
  if (--d->second == 0) due_days_->erase(d);
  return true;
}

void TaskWatch::set_personal(const std::string& task_id, std::optional<std::string> at) {
  if (at) {
    personal_.insert_or_assign(task_id, std::move(*at));
  } else {
    personal_.erase(task_id);
  }
  // Puts the task again so that its reminder follows the new text. The facts are copied because
  // put erases the entry they come from.
  if (const auto it = tasks_.find(task_id); it != tasks_.end()) put(TaskFacts(it->second.facts));
}

}  // namespace bx::wakes
