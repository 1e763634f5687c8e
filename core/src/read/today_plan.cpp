/*
 * Holds one day's plan in memory: records by task, entry and step id, plus two sorted listings
 * that point at the task records. A load fills the maps from one query and then sorts the
 * listings; a commit is first narrowed to the ids that bear on the plan, and those rows are read
 * again by key, or the whole plan when they are many. Entries are applied before tasks, and tasks
 * before steps, since each decides what the next can attach to. Listed records are found by binary
 * search on their sort key, so a record must leave its listing before that key changes.
 */
#include "read/today_plan.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "json/read.h"
#include "read/columns.h"
#include "store/live_rows.h"
#include "store/plan_rows.h"
#include "store/transaction.h"

namespace bx::read {

namespace {

using store::ColumnType;
using store::EntityKind;
using store::LiveProjection;
using store::ResultRow;

// Beyond this many rows to read again, one read of the whole plan costs less.
constexpr size_t kMostReadAgain = 64;

// The task's columns in plan-row order, from kPlanTaskId on.
const LiveProjection& task_by_id() {
  static const LiveProjection p(EntityKind::Task, "id, list_id, title, is_done, is_starred, due_date, completed_at",
                                store::RowColumn::Id, LiveProjection::Order::None);
  return p;
}
const LiveProjection& entry_by_id() {
  static const LiveProjection p(EntityKind::TodayEntry, "task_id, local_date, position", store::RowColumn::Id,
                                LiveProjection::Order::None);
  return p;
}
const LiveProjection& step_by_id() {
  static const LiveProjection p(EntityKind::Step, "task_id, is_done", store::RowColumn::Id, LiveProjection::Order::None);
  return p;
}

// A column that does not decode to a boolean counts as false.
bool is_true(const ResultRow& r, int i) {
  const json::Value v = column(r, i, ColumnType::Bool);
  return v.is_bool() && v.as_bool();
}

// The text of an image's field; none when it has none or holds no text.
std::optional<std::string> image_text(const std::optional<store::Row>& image, std::string_view field) {
  return image ? store::json_str(*image, field) : std::nullopt;
}

}  // namespace

store::StoreResult<TodayPlan> TodayPlan::load(store::Connection& c, std::string_view day) {
  TodayPlan p;
  // Set before read_all, which queries by this day.
  p.day_ = std::string(day);
  BX_TRY(p.read_all(c));
  return p;
}

namespace {

// The task's columns from `first` on (kPlanTaskId's order), decoded as the
// row reader decodes them; no steps counted yet.
template <class Task>
Task task_columns(const ResultRow& r, int first) {
  using namespace store;
  Task t;
  TaskItem& i = t.item;
  // Offsets are relative to kPlanTaskId, so the same code reads a plan row (first is kPlanTaskId)
  // and a row of task_by_id (first is 0). The column list there must keep this order.
  i.id = id_column(r, first);
  i.list_id = text_column(r, first + kPlanTaskList - kPlanTaskId).value_or(std::string());
  i.title = text_column(r, first + kPlanTaskTitle - kPlanTaskId).value_or(std::string());
  i.is_done = is_true(r, first + kPlanTaskDone - kPlanTaskId);
  i.is_starred = is_true(r, first + kPlanTaskStarred - kPlanTaskId);
  // An empty due date is treated as absent.
  if (auto due = text_column(r, first + kPlanTaskDue - kPlanTaskId); due && !due->empty()) i.due_date = std::move(due);
  // Holds without a check, because put_task keeps a task only when one of the day's entries names
  // it.
  i.in_today = true;
  t.completed_at = text_column(r, first + kPlanTaskCompleted - kPlanTaskId).value_or(std::string());
  return t;
}

}  // namespace

store::StoreStatus TodayPlan::read_all(store::Connection& c) {
  open_.clear();
  done_.clear();
  entries_.clear();
  planned_.clear();
  steps_.clear();
  // While set, relist does nothing, so rows can be added without a sorted insertion for each.
  loading_ = true;
  // The status is returned only at the end, so loading_ is cleared after a failed read too.
  auto read = store::for_each_plan_row(c, day_, [&](const ResultRow& r) {
    using namespace store;
    std::string entry = id_column(r, kPlanEntryId);
    // An entry and its task can come on several rows, one for each step, so both are added at
    // their first row only.
    if (!entries_.contains(entry))
      add_entry(entry, text_column(r, kPlanEntryTask), text_column(r, kPlanEntryPosition).value_or(std::string()));
    // The entry stays held without a task, so that a task made or restored later can be put into
    // its record.
    if (r.column_type(kPlanTaskId) == SqlValue::Type::Null) return;
    std::string task = id_column(r, kPlanTaskId);
    if (!task_of(task)) put_task(task, task_columns<Task>(r, kPlanTaskId));
    if (r.column_type(kPlanStepId) != SqlValue::Type::Null)
      add_step(id_column(r, kPlanStepId), task, is_true(r, kPlanStepDone));
  });
  // Listed at once, sorted once.
  loading_ = false;
  // placed must run before p.in is read: it sets both the listing and the place that the sorts
  // compare.
  for (auto& [id, p] : planned_)
    if (placed(p)) (p.in == Planned::In::Done ? done_ : open_).push_back({&p, p.task->json});
  std::sort(open_.begin(), open_.end(), ByPlace());
  std::sort(done_.begin(), done_.end(), ByCompletion());
  return read;
}

void TodayPlan::add_entry(const std::string& id, std::optional<std::string> task_id, std::string position) {
  if (!task_id) return;
  auto& planned = *planned_.try_emplace(std::move(*task_id)).first;
  // The id must not be held already, or it would stand here twice; read_all checks entries_ first
  // and read_again calls remove_entry first.
  planned.second.entries.push_back(id);
  entries_.insert_or_assign(id, Entry{std::move(position), &planned});
  // Last, because placed looks up each of the record's entry ids in entries_.
  relist(planned.second);
}

void TodayPlan::remove_entry(const std::string& id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  auto* planned = it->second.planned;
  // The id leaves the record as well as entries_ before relist, since placed would otherwise look
  // up an entry that is gone.
  std::erase(planned->second.entries, id);
  entries_.erase(it);
  if (!planned->second.entries.empty()) return relist(planned->second);
  // The task is unlisted while its record still exists; otherwise a listing would keep a pointer
  // to an erased node.
  remove_task(planned->first);
  planned_.erase(planned_.find(planned->first));
}

TodayPlan::Task* TodayPlan::task_of(const std::string& id) {
  const auto it = planned_.find(id);
  return it == planned_.end() || !it->second.task ? nullptr : &*it->second.task;
}

void TodayPlan::put_task(const std::string& id, Task task) {
  const auto it = planned_.find(id);
  if (it == planned_.end()) return;
  // Must come before the assignment: the search compares the old completed_at for a completed
  // task.
  unlist(it->second);
  it->second.task = std::move(task);
  relist(it->second);
}

void TodayPlan::remove_task(const std::string& id) {
  const auto it = planned_.find(id);
  if (it == planned_.end() || !it->second.task) return;
  unlist(it->second);
  it->second.task.reset();
  // Steps are not indexed by task, so this walks all those held. The planned record itself stays
  // with its entries, ready for the task to come back.
  std::erase_if(steps_, [&](const auto& s) { return s.second.task_id == id; });
}

void TodayPlan::add_step(const std::string& id, const std::string& task_id, bool done) {
  Task* task = task_of(task_id);
  // A step id already held is refused, so a task planned by two entries, whose steps may come
  // twice, is not counted double.
  if (!task || !steps_.try_emplace(id, Step{task_id, done}).second) return;
  ++task->item.steps_total;
  if (done) ++task->item.steps_done;
  restate(task_id);
}

void TodayPlan::remove_step(const std::string& id) {
  const auto it = steps_.find(id);
  if (it == steps_.end()) return;
  if (Task* task = task_of(it->second.task_id)) {
    --task->item.steps_total;
    if (it->second.done) --task->item.steps_done;
    restate(it->second.task_id);
  }
  // Erased last, as the calls above still read the step through the iterator.
  steps_.erase(it);
}

store::StoreStatus TodayPlan::read_task(store::Connection& c, const std::string& id) {
  // Dropping the task takes its steps along, so add_step counts them from zero on the new item. If
  // no row comes back, the task stays out.
  remove_task(id);
  return store::for_each_plan_task_row(c, id, [&](const ResultRow& r) {
    using namespace store;
    if (!task_of(id)) put_task(id, task_columns<Task>(r, kPlanTaskId));
    if (r.column_type(kPlanStepId) != SqlValue::Type::Null)
      add_step(id_column(r, kPlanStepId), id, is_true(r, kPlanStepDone));
  });
}

store::StoreResult<bool> TodayPlan::take(store::Connection& c, std::span<const store::RowChange> changes) {
  // The rows that may bear on the plan, by kind: every entry kept or of the
  // day before or after, every task planned, every step kept or of a task
  // planned (a task that joins the plan is read whole with its steps). An
  // image without the field that decides counts as one that bears.
  std::vector<std::string> entries, tasks, steps;
  for (const store::RowChange& change : changes) {
    // A change carries at least one image; whichever is taken here serves only for the kind and
    // id.
    const store::Row& any = change.after ? *change.after : *change.before;
    // True when either image matches: an entry moved here from another day is caught by its after
    // image.
    auto names = [&](std::string_view field, auto&& kept) {
      for (const std::optional<store::Row>* image : {&change.before, &change.after}) {
        if (!*image) continue;
        const auto value = image_text(*image, field);
        if (!value || kept(*value)) return true;
      }
      return false;
    };
    switch (any.kind) {
      case EntityKind::TodayEntry:
        if (entries_.contains(any.id) || names("local_date", [&](const std::string& d) { return d == day_; }))
          entries.push_back(any.id);
        break;
      case EntityKind::Task:
        if (planned_.contains(any.id)) tasks.push_back(any.id);
        break;
      case EntityKind::Step:
        if (steps_.contains(any.id) || names("task_id", [&](const std::string& t) { return planned_.contains(t); }))
          steps.push_back(any.id);
        break;
      default: break;
    }
  }
  if (entries.empty() && tasks.empty() && steps.empty()) return false;
  // One transaction lets all the reads by key see the same state of the store.
  return store::in_read_transaction(c, [&]() -> store::StoreResult<bool> {
    // The limit covers the three kinds together: 64 rows are read by key, 65 lead to a whole read,
    // which reports a change without comparing.
    if (entries.size() + steps.size() + tasks.size() <= kMostReadAgain) return read_again(c, entries, tasks, steps);
    BX_TRY(read_all(c));
    return true;
  });
}

store::StoreResult<bool> TodayPlan::read_again(store::Connection& c, const std::vector<std::string>& entries,
                                               const std::vector<std::string>& tasks,
                                               const std::vector<std::string>& steps) {
  bool changed = false;
  // Entries first: they decide which tasks are planned.
  std::unordered_set<std::string> joined;  // tasks read whole below
  for (const std::string& id : entries) {
    std::optional<std::string> task_id, position;
    bool of_day = false;
    BX_TRY(store::for_each_live(c, entry_by_id(), id, [&](const ResultRow& r) {
      task_id = text_column(r, 0);
      of_day = text_column(r, 1) == day_;
      position = text_column(r, 2);
    }));
    // A live entry of another day is handled like a deleted one: without a task id.
    if (!of_day) task_id.reset();
    const auto kept = entries_.find(id);
    // Nothing to do for an entry neither held nor wanted, or for one held with the same task and
    // position. A held entry that lost its task id never matches, so it goes on to be removed.
    if (kept == entries_.end() ? !task_id
                               : task_id == kept->second.planned->first &&
                                     position.value_or(std::string()) == kept->second.position)
      continue;
    changed = true;
    remove_entry(id);
    if (!task_id) continue;
    // Asked after the removal and before add_entry makes a record. When the entry was its task's
    // only one, remove_entry has just dropped the task, so even a move from position "a" to "b"
    // has the task read whole again.
    if (!planned_.contains(*task_id)) joined.insert(*task_id);
    add_entry(id, std::move(task_id), position.value_or(std::string()));
  }
  for (const std::string& id : joined)
    if (planned_.contains(id)) BX_TRY(read_task(c, id));

  for (const std::string& id : tasks) {
    // A joined task was just read in this transaction, and one no entry names any more has been
    // dropped.
    if (!planned_.contains(id) || joined.contains(id)) continue;
    Task* kept = task_of(id);
    if (!kept) {
      // Planned but not live before: made or restored, with its steps.
      BX_TRY(read_task(c, id));
      changed |= task_of(id) != nullptr;
      continue;
    }
    std::optional<Task> now;
    BX_TRY(store::for_each_live(c, task_by_id(), id, [&](const ResultRow& r) { now = task_columns<Task>(r, 0); }));
    if (!now) {
      remove_task(id);
      changed = true;
      continue;
    }
    // task_by_id brings no step counts, so the held ones are carried over before the comparison;
    // the step loop below then adjusts them.
    now->item.steps_done = kept->item.steps_done;
    now->item.steps_total = kept->item.steps_total;
    // completed_at is compared separately because it is not in the item, yet it orders the
    // completed listing.
    if (now->item == kept->item && now->completed_at == kept->completed_at) continue;
    Planned& planned = planned_.find(id)->second;
    unlist(planned);
    *kept = std::move(*now);
    // The new Task came with a null json, so its text will be written afresh.
    relist(planned);
    changed = true;
  }

  for (const std::string& id : steps) {
    std::optional<std::pair<std::string, bool>> now;
    BX_TRY(store::for_each_live(c, step_by_id(), id, [&](const ResultRow& r) {
      now.emplace(text_column(r, 0).value_or(std::string()), is_true(r, 1));
    }));
    // A step matters only while it is live and its task is both planned and live.
    const bool counts = now && task_of(now->first);
    const auto kept = steps_.find(id);
    // Steps that read_task brought in above already match and are skipped here.
    if (kept == steps_.end() ? !counts : counts && now->first == kept->second.task_id && now->second == kept->second.done)
      continue;
    changed = true;
    // Removing and adding keeps the counts right even when the step changes task. A step turned
    // done in a task at 1 of 3 goes through 1 of 2 to 2 of 3.
    remove_step(id);
    if (counts) add_step(id, now->first, now->second);
  }
  return changed;
}

namespace {

// The place of the listed record, or the end.
template <class Less, class L>
auto find_sorted(std::vector<L>& v, const L& l) {
  // A place ends in an entry id and an entry names one task, so no two records compare equal; the
  // pointer test tells a match from a mere neighbour.
  const auto it = std::lower_bound(v.begin(), v.end(), l, Less());
  return it != v.end() && it->planned == l.planned ? it : v.end();
}

// At the end without searching when it sorts last, as a task newly
// planned at the bottom does.
template <class Less, class L>
void insert_sorted(std::vector<L>& v, L l) {
  if (v.empty() || Less()(v.back(), l)) return v.push_back(std::move(l));
  const auto at = std::lower_bound(v.begin(), v.end(), l, Less());
  v.insert(at, std::move(l));
}

}  // namespace

TodayPlan::Listed* TodayPlan::find_listed(const Planned& p) {
  const auto in = [&](auto less, std::vector<Listed>& v) -> Listed* {
    // A probe without text is enough, as both orders look only at planned.
    const auto it = find_sorted<decltype(less)>(v, Listed{&p, {}});
    return it != v.end() ? &*it : nullptr;
  };
  if (p.in == Planned::In::Open) return in(ByPlace(), open_);
  if (p.in == Planned::In::Done) return in(ByCompletion(), done_);
  return nullptr;
}

void TodayPlan::unlist(Planned& p) {
  if (Listed* l = find_listed(p)) {
    std::vector<Listed>& v = p.in == Planned::In::Done ? done_ : open_;
    v.erase(v.begin() + (l - v.data()));
  }
  // With None set, a further unlist finds nothing and is harmless, as when relist follows
  // put_task.
  p.in = Planned::In::None;
}

// Step counts are in neither sort key, so the record keeps its position. Both cached copies of the
// text must go, or view_text would go on giving the listing's old one.
void TodayPlan::restate(const std::string& task_id) {
  const auto it = planned_.find(task_id);
  if (it == planned_.end() || !it->second.task) return;
  it->second.task->json = {};
  if (Listed* l = find_listed(it->second)) l->text = {};
}

bool TodayPlan::placed(Planned& p) const {
  if (!p.task || p.entries.empty()) return false;
  // The smallest (position, entry id) wins: with e1 at "b" and e2 at "a" the place is ("a", "e2").
  // An absent position is the empty text and sorts first.
  const auto place = [&](const std::string& entry) { return std::pair(entries_.at(entry).position, entry); };
  p.place = place(p.entries.front());
  for (size_t i = 1; i < p.entries.size(); ++i) p.place = std::min(p.place, place(p.entries[i]));
  p.in = p.task->item.is_done ? Planned::In::Done : Planned::In::Open;
  return true;
}

void TodayPlan::relist(Planned& p) {
  if (loading_) return;
  // Uses the old place to find the record, so it must precede placed, which overwrites that place.
  unlist(p);
  if (!placed(p)) return;
  if (p.in == Planned::In::Done)
    insert_sorted<ByCompletion>(done_, Listed{&p, p.task->json});
  else
    insert_sorted<ByPlace>(open_, Listed{&p, p.task->json});
}

TodayView TodayPlan::view() const {
  TodayView v;
  v.day = day_;
  v.open.reserve(open_.size());
  for (const Listed& l : open_) v.open.push_back(l.planned->task->item);
  v.completed.reserve(done_.size());
  for (const Listed& l : done_) v.completed.push_back(l.planned->task->item);
  return v;
}

TodayViewText TodayPlan::view_text(const UnshownLists* hidden) const {
  // An empty set hides nothing, so it is treated as none and the lookup per task is saved.
  if (hidden && hidden->empty()) hidden = nullptr;
  TodayViewText::Pieces text;
  text.day = day_;
  const auto pieces = [&](const auto& listing, std::vector<TodayViewText::Piece>& out) {
    out.reserve(listing.size());
    for (const Listed& l : listing) {
      if (hidden && hidden->contains(l.planned->task->item.list_id)) continue;
      // The listing's text is tried first, then the task's, which outlives a move within the
      // listings; the item is written only when both are null. This fills mutable members from a
      // const method, so concurrent calls on one plan need a lock.
      if (!l.text) {
        const Task& t = *l.planned->task;
        if (!t.json) t.json = TodayViewText::Piece(json::write_text(t.item));
        l.text = t.json;
      }
      out.push_back(l.text);
    }
  };
  pieces(open_, text.open);
  pieces(done_, text.completed);
  return TodayViewText::of(std::move(text));
}

}  // namespace bx::read
