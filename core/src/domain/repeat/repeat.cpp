/*
 * Completes and reopens tasks, moving a repeating series on by one task or taking that step back,
 * and sets or clears a task's rule. set_task_done builds an after-image of the task and lends it
 * to roll_forward or roll_back, which edit it and add the changes of other rows to the outcome;
 * the task's own change is recorded last. roll_forward leaves next_id on the completed task and
 * anchor_day on the successor, and roll_back depends on both. Successor and child ids are derived
 * instead of random, so completing the same occurrence twice reaches the same rows.
 */
#include "domain/repeat/repeat.h"

#include <algorithm>
#include <unordered_map>

#include "base/checked.h"
#include "command/command.h"
#include "domain/access.h"
#include "domain/orderings.h"
#include "domain/restore/restore.h"
#include "domain/rows.h"
#include "domain/text.h"
#include "hlc/iso_time.h"
#include "ids/uuid.h"
#include "json/text.h"
#include "repeat/anchor.h"
#include "repeat/next.h"
#include "repeat/rule/count.h"
#include "repeat/rule/parse.h"
#include "store/rows.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::Row;

// 24 * 60 * 60 * 1000, which turns a shift in days into the milliseconds a reminder is moved by.
constexpr int64_t kDayMs = 86400000;

// Names the fields roll_forward leaves out of the successor, so that the next occurrence does not
// start with the question or answer of the last one.
bool is_question_field(std::string_view name) {
  return name == Field::ask_state || name == Field::ask_options || name == Field::ask_answer ||
         name == Field::ask_answered_at || name == Field::ask_expires_at;
}

// An empty ask_state counts as no question, just like a missing one.
bool has_question(const Row& task) {
  const auto ask = store::json_str(task, Field::ask_state);
  return ask && !ask->empty();
}

// A rule the parser does not read gives none. set_task_done then completes the task plainly and
// the rule text stays on the row.
std::optional<std::string> usable_rule(const Row& task) {
  auto rule = store::json_str(task, Field::recurrence_rrule);
  if (rule && repeat::parse_recurrence(*rule)) return rule;
  return std::nullopt;
}

// The task's own series id, else one derived from its id; empty when the
// id is no UUID.
std::string series_id_of(const Row& task) {
  // A successor is created with series_id set, so all later tasks of the series share the id first
  // derived from the task that began it.
  if (auto s = field_or_extra_text(task, Field::series_id)) return std::move(*s);
  return ids::uuid_v5_repeat(task.id).value_or(std::string());
}

// A copied child of the successor, under an id derived from both.
Row child_copy(EntityKind kind, const std::string& successor_id, const Row& child) {
  Row r;
  r.kind = kind;
  // The same successor and child give the same id, so copying again lands on the earlier copy's
  // row and makes no duplicate.
  r.id = ids::uuid_v5(successor_id, child.id).value_or(std::string());
  return r;
}

// The keys of the copies of children, by the child's id: their own keys
// where those are valid and in order.
DomainResult<std::unordered_map<std::string, std::string>> copied_keys(std::vector<Row> children) {
  // Keys are matched to children by index below, so the sort has to come before keys_for_copies.
  // The vector is taken by value, which leaves the caller's order alone.
  std::stable_sort(children.begin(), children.end(), compare_position_id);
  BX_LET(std::vector<std::string> keys, keys_for_copies(children));
  std::unordered_map<std::string, std::string> out;
  for (size_t i = 0; i < children.size(); ++i) out.emplace(children[i].id, std::move(keys[i]));
  return out;
}

// Carries on steps, tags and links. Attachments and today entries stay with the completed task,
// and successor_untouched relies on this when it takes an attachment on the successor as the
// user's doing.
Status copy_children(DomainCtx& ctx, DomainOutcome& outcome, const Row& task, const std::string& successor_id) {
  BX_LET(const std::vector<Row> steps, load_task_children(ctx, EntityKind::Step, task.id));
  BX_LET(const auto step_keys, copied_keys(steps));
  for (const Row& s : steps) {
    Row r = child_copy(EntityKind::Step, successor_id, s);
    // A step is built from these four fields, not cloned, so its tick is reset and nothing else of
    // the old step travels. at() finds the id because copied_keys was given the same vector.
    r.fields = {{Field::task_id, json::Value(successor_id)},
                {Field::title, json::Value(store::json_str(s, Field::title).value_or(""))},
                {Field::is_done, json::Value(false)},
                {Field::position, json::Value(step_keys.at(s.id))}};
    BX_TRY(insert_created_row(ctx, outcome, std::move(r)));
  }
  BX_LET(const std::vector<Row> tags, load_task_children(ctx, EntityKind::TaskLabel, task.id));
  for (const Row& t : tags) {
    // A tag without a label names nothing; it is not carried on.
    const auto label = store::json_str(t, Field::label_id);
    if (!label) continue;
    Row r = child_copy(EntityKind::TaskLabel, successor_id, t);
    r.fields = {{Field::task_id, json::Value(successor_id)}, {Field::label_id, json::Value(*label)}};
    BX_TRY(insert_created_row(ctx, outcome, std::move(r)));
  }
  BX_LET(const std::vector<Row> links, load_task_children(ctx, EntityKind::Link, task.id));
  BX_LET(const auto link_keys, copied_keys(links));
  for (const Row& l : links) {
    Row r = child_copy(EntityKind::Link, successor_id, l);
    // A link keeps all its fields, so the new parent and key must be set after this assignment or
    // the old ones would overwrite them.
    r.fields = l.fields;
    r.fields.set(Field::task_id, json::Value(successor_id));
    r.fields.set(Field::position, json::Value(link_keys.at(l.id)));
    BX_TRY(insert_created_row(ctx, outcome, std::move(r)));
  }
  return Ok{};
}

// Completing with a usable rule: the successor, and the completed task's
// link to it.
Status roll_forward(DomainCtx& ctx, DomainOutcome& outcome, const Row& task, const std::string& rule, Row& after) {
  const std::optional<std::string> due_day = due_day_of(task);
  // A task with no due day counts its series from today: with today at 2026-06-10, FREQ=DAILY
  // leads to 2026-06-11.
  const std::string base = due_day.value_or(ctx.clock.today);
  const std::optional<int64_t> stored_anchor = local_integer(task, Field::anchor_day);
  // The stored anchor keeps the series' day of the month when the base day is a shorter month's
  // last one: base 2026-04-30 with anchor 31 still passes 31, where the base alone would give 30.
  // A missing, zero or negative anchor falls back to the base.
  const int64_t anchor =
      stored_anchor && *stored_anchor > 0 ? *stored_anchor : int64_t(repeat::day_of_month_of(base));
  const std::optional<repeat::SeriesStep> step = repeat::next_in_series(base, rule, anchor);
  // No occurrence ahead, as with COUNT=1. The after-image is left alone, so the task is completed
  // and keeps its rule.
  if (!step) return Ok{};
  const std::string series = series_id_of(task);
  const std::optional<std::string> successor_id = ids::uuid_v5(series, step->day);
  if (!successor_id) return Ok{};

  // A live row with this id, from an earlier completion or another device, is kept as it is and
  // just linked below. A tombstone does not count as found, so the successor is made again over
  // it.
  if (!load_row_by_id(ctx, EntityKind::Task, *successor_id)) {
    const std::string list = store::json_str(task, Field::list_id).value_or("");
    BX_LET(const std::vector<Sibling> siblings, load_child_positions(ctx, EntityKind::Task, ParentColumn::ListId, list));
    // The completed task itself may move to make room: its new key goes
    // into the after-image being built.
    const MoveSibling move_task = move_rows(ctx, outcome.changes, EntityKind::Task);
    const auto move = [&](const Sibling& s, std::string key) -> Status {
      // Other siblings get changes of their own. One for the task here would put it in the outcome
      // twice, as set_task_done records it at the end.
      if (s.id != task.id) return move_task(s, std::move(key));
      after.fields.set(Field::position, json::Value(std::move(key)));
      return Ok{};
    };
    BX_LET(std::string position, position_before_row(ctx, siblings, std::string_view(task.id), move));
    // From 2026-06-08 to 2026-06-15 the shift is 7 days, or 604800000 ms, so a reminder at 07:00Z
    // on the 8th moves to 07:00Z on the 15th. The arithmetic saturates instead of overflowing. A
    // reminder that is off or cannot be parsed leaves `reminder` empty, and the successor's flag
    // is then off too.
    const int64_t shift = repeat::date_diff_days(base, step->day);
    BX_LET(const PersonalFields personal, read_personal_fields(ctx, outcome.changes, task));
    std::optional<std::string> reminder;
    if (personal.reminder_on && personal.reminder_at)
      if (const auto at = hlc::parse_iso_time_ms(*personal.reminder_at))
        reminder = hlc::format_iso_time_ms(sat_add(*at, sat_mul(shift, kDayMs)));

    Row successor;
    successor.kind = EntityKind::Task;
    successor.id = *successor_id;
    // Everything is copied first and the fields that differ are set afterwards, so a field added
    // to tasks later is carried on unless it is reset below.
    for (const json::Member& m : task.fields)
      if (!is_question_field(m.key)) successor.fields.members().push_back(m);
    successor.fields.set(Field::is_done, json::Value(false));
    successor.fields.set(Field::completed_at, json::Value());
    successor.fields.set(Field::due_date, json::Value(step->day));
    // The step's rule has its count already lowered: COUNT=3 on the task becomes COUNT=2 here.
    successor.fields.set(Field::recurrence_rrule, json::Value(step->rule));
    successor.fields.set(Field::position, json::Value(std::move(position)));
    successor.fields.set(Field::series_id, json::Value(series));
    successor.fields.set(Field::occurrence_date, json::Value(step->day));
    // The local fields start afresh, so the task's next_id is not inherited. The anchor is handed
    // on for the completion after this one.
    successor.local = {{Field::created_at, json::Value(ctx.clock.now)}, {Field::anchor_day, json::Value(anchor)}};
    // Must run before the row is moved into write_personal_fields, so that a successor made over a
    // tombstone goes on from its stored field versions.
    BX_TRY(adopt_stored_versions(ctx, successor));
    const PersonalFields carried{reminder, personal.is_starred, reminder.has_value()};
    BX_TRY(write_personal_fields(ctx, outcome.changes, std::move(successor), carried));
    BX_TRY(copy_children(ctx, outcome, task, *successor_id));
  }

  // The rule now lives on the successor alone. Left here as well, it would let two tasks continue
  // one series.
  after.fields.set(Field::recurrence_rrule, json::Value());
  after.fields.set(Field::series_id, json::Value(series));
  // A successor has held its occurrence day since it was created; the first task of a series gets
  // its due day here, or null when it has none.
  if (!field_or_extra_text(task, Field::occurrence_date))
    after.fields.set(Field::occurrence_date, due_day ? json::Value(*due_day) : json::Value());
  after.local.set(Field::next_id, json::Value(*successor_id));
  return Ok{};
}

DomainResult<size_t> live_count(DomainCtx& ctx, EntityKind kind, const std::string& task_id) {
  BX_LET(const std::vector<Row> rows, load_task_children(ctx, kind, task_id));
  return rows.size();
}

// Whether the user has left the successor as completing made it.
DomainResult<bool> successor_untouched(DomainCtx& ctx, const Row& task, const Row& successor) {
  // Works out the due day again from the task's own, with the successor's rule and anchor because
  // the task's rule was cleared. For 2026-06-08 and FREQ=WEEKLY the successor must still be due on
  // 2026-06-15. Without a due day on the task the starting day is unknown, so this test is
  // skipped.
  if (const auto due = due_day_of(task)) {
    const auto successor_due = due_day_of(successor);
    if (!successor_due) return false;
    const int64_t anchor = local_integer(successor, Field::anchor_day).value_or(0);
    const std::string rule = store::json_str(successor, Field::recurrence_rrule).value_or("");
    if (repeat::next_occurrence(*due, rule, anchor) != *successor_due) return false;
  }
  if (store::json_bool(successor, Field::is_done)) return false;
  // The comparison is with the task as it stands now, so editing the completed task's title also
  // makes the successor count as touched.
  for (std::string_view f : {Field::title, Field::note, Field::is_starred, Field::list_id})
    if (!same_field_value(task.fields, successor, f)) return false;
  BX_LET(const size_t attachments, live_count(ctx, EntityKind::Attachment, successor.id));
  if (attachments > 0) return false;
  BX_LET(const std::vector<Row> task_steps, load_task_children(ctx, EntityKind::Step, task.id));
  BX_LET(const std::vector<Row> successor_steps, load_task_children(ctx, EntityKind::Step, successor.id));
  // Steps are compared by number, and each of the successor's must still be undone, as
  // copy_children made it.
  if (task_steps.size() != successor_steps.size()) return false;
  for (const Row& s : successor_steps)
    if (store::json_bool(s, Field::is_done)) return false;
  BX_LET(const std::vector<std::string> task_labels, task_label_ids(ctx, task.id));
  BX_LET(const std::vector<std::string> successor_labels, task_label_ids(ctx, successor.id));
  return task_labels == successor_labels;
}

// Reopening: an untouched successor goes and the rule comes back.
Status roll_back(DomainCtx& ctx, DomainOutcome& outcome, const Row& task, Row& after) {
  const json::Value* next = task.local.find(Field::next_id);
  // No link means completing made no successor. The task is simply reopened and keeps the rule it
  // has.
  if (!next || !next->is_string()) return Ok{};
  if (auto successor = load_row_by_id(ctx, EntityKind::Task, next->as_string())) {
    // If the successor was changed, it keeps the rule and the reopened task gets none, so the
    // series still runs on in one place.
    BX_LET(const bool untouched, successor_untouched(ctx, task, *successor));
    if (untouched) {
      const auto rule = store::json_str(*successor, Field::recurrence_rrule);
      // Reverses the count taken off by completing: COUNT=2 on the successor comes back as
      // COUNT=3.
      after.fields.set(Field::recurrence_rrule, rule ? json::Value(repeat::rule_count_plus_one(*rule)) : json::Value());
      const json::Value* anchor = successor->local.find(Field::anchor_day);
      after.local.set(Field::anchor_day, anchor ? *anchor : json::Value());
      // Also removes the copied steps, tags and links. What remains are tombstones, whose field
      // versions a later completion picks up again.
      BX_TRY(delete_task_cascade(ctx, outcome, *successor, hlc::format_iso_time_ms(ctx.clock.now)));
    }
  }
  // Cleared whether or not the successor was found or removed, so a later reopening cannot act on
  // an old link.
  after.local.set(Field::next_id, json::Value());
  return Ok{};
}

}  // namespace

std::optional<std::string> due_day_of(const Row& task) {
  const auto due = store::json_str(task, Field::due_date);
  if (!due || due->size() < 10) return std::nullopt;
  std::string day = due->substr(0, 10);
  // The cut is by bytes, so it may split a character. Nothing checks that the text is a date: any
  // ten bytes of valid UTF-8 pass.
  if (!json::is_valid_utf8(day)) return std::nullopt;
  return day;
}

Status adopt_stored_versions(DomainCtx& ctx, Row& row) {
  // Reads the store directly because load_row_by_id passes over tombstones, whose versions are
  // wanted here too.
  BX_LET(const std::optional<Row> stored, from_store(store::select_row_by_id(ctx.conn(), row.kind, row.id)));
  if (stored) row.fv = stored->fv;
  return Ok{};
}

Status insert_created_row(DomainCtx& ctx, DomainOutcome& outcome, Row row) {
  BX_TRY(adopt_stored_versions(ctx, row));
  // The empty before-image makes this a creation, even where a tombstone with the same id is
  // stored.
  record_change(outcome.changes, std::nullopt, std::move(row));
  return Ok{};
}

Status set_task_done(DomainCtx& ctx, std::string_view task_id, bool done, DomainOutcome& outcome) {
  BX_LET(const Row task, load_row_by_id(ctx, EntityKind::Task, task_id));
  // Views are marked before the early return, so a request that changes nothing still names them.
  // That return also keeps a second completion from rolling the series on again.
  outcome.mark(ViewKind::Task, task.id);
  outcome.mark(ViewKind::List, store::json_str(task, Field::list_id).value_or(""));
  outcome.mark(ViewKind::Today);
  if (store::json_bool(task, Field::is_done) == done) return Ok{};

  Row after = clone_row_base(task);
  after.fields.set(Field::is_done, json::Value(done));
  after.fields.set(Field::completed_at, done ? json::Value(hlc::format_iso_time_ms(ctx.clock.now)) : json::Value());
  if (done) {
    if (const auto rule = usable_rule(task)) BX_TRY(roll_forward(ctx, outcome, task, *rule, after));
  } else {
    BX_TRY(roll_back(ctx, outcome, task, after));
  }
  // Recorded last because roll_forward and roll_back still write to the after-image.
  record_change(outcome.changes, task, std::move(after));
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::SetRepeat& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_editable_task(ctx, c.task_id));
  if (has_question(task)) return err(DomainError::invalid("question_no_repeat"));
  std::optional<std::string> rule;
  // A rule of blanks only is treated like no rule and clears the repeat.
  if (c.rule)
    if (std::string r = trimmed(*c.rule); !r.empty()) rule = std::move(r);
  if (rule && !repeat::parse_recurrence(*rule)) return err(DomainError::invalid("That repeat is not offered."));

  Row after = clone_row_base(task);
  after.fields.set(Field::recurrence_rrule, rule ? json::Value(*rule) : json::Value());
  if (rule) {
    // The due date is cut to its day and the anchor taken from it: 2026-03-31T10:00 is stored as
    // 2026-03-31 with anchor 31. Clearing a rule leaves both as they are.
    const std::string day = due_day_of(task).value_or(ctx.clock.today);
    after.fields.set(Field::due_date, json::Value(day));
    after.local.set(Field::anchor_day, json::Value(int64_t(repeat::day_of_month_of(day))));
  }
  outcome.mark(ViewKind::Task, task.id);
  outcome.mark(ViewKind::List, store::json_str(task, Field::list_id).value_or(""));
  record_change(outcome.changes, task, std::move(after));
  return Ok{};
}

}  // namespace bx::domain
