// add_task, and the Today entries and first-run count it shares.
#include <algorithm>

#include "command/command.h"
#include "domain/labels/labels.h"
#include "domain/rows.h"
#include "domain/settings/settings.h"
#include "domain/tasks/tasks.h"
#include "domain/text.h"
#include "hlc/iso_time.h"
#include "quick/entry/entry.h"
#include "repeat/anchor.h"
#include "repeat/rule/parse.h"
#include "store/device_keys.h"
#include "store/key_values.h"
#include "store/live_rows.h"
#include "store/rows.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::Row;

// The first-run count stops here: a stored count at or above this value is written back as exactly
// this value.
constexpr uint64_t kTasksAddedCap = 4294967295;
constexpr std::string_view kOnboarding = store::device_key("onboarding");

// Takes the first live list whose kind is "inbox". With none in the store it gives the literal id
// "inbox", which the AddTask handler uses without loading a row for it, so adding a task does not
// depend on an inbox row being present.
DomainResult<std::string> inbox_list_id(DomainCtx& ctx) {
  BX_LET(std::vector<Row> inboxes,
         from_store(store::load_live_children(ctx.conn(), EntityKind::List, {ParentColumn::Kind, "inbox"})));
  return inboxes.empty() ? std::string("inbox") : std::move(inboxes.front().id);
}

}  // namespace

// Empty fields are written as explicit nulls rather than left out. `created_at` goes into `local`,
// apart from the synced fields, and the assignee is not set here: the AddTask handler adds it
// afterwards.
Row new_task_row(std::string id, std::string list_id, std::string title, std::string position, int64_t now) {
  Row r;
  r.kind = EntityKind::Task;
  r.id = std::move(id);
  r.fields = {{Field::list_id, json::Value(std::move(list_id))},
              {Field::title, json::Value(std::move(title))},
              {Field::note, json::Value("")},
              {Field::is_starred, json::Value(false)},
              {Field::is_done, json::Value(false)},
              {Field::completed_at, json::Value()},
              {Field::due_date, json::Value()},
              {Field::reminder_at, json::Value()},
              {Field::reminder_on, json::Value(false)},
              {Field::recurrence_rrule, json::Value()},
              {Field::position, json::Value(std::move(position))},
              {Field::source_agent, json::Value()},
              {Field::source_project, json::Value()}};
  r.local = {{Field::created_at, json::Value(now)}};
  return r;
}

DomainResult<bool> add_to_top_setting(DomainCtx& ctx) {
  BX_LET(const json::Value v, read_setting(ctx, "add_to_top"));
  // Comparing with true also turns a value that is not a boolean into false, so such a setting
  // means the bottom.
  return v.get_bool() == true;
}

// Does not look for an entry the task already has that day, so the caller must rule out a
// duplicate: SetToday loads today's entries first, and AddTask passes an id it has just made.
Status add_today_entry(DomainCtx& ctx, DomainOutcome& outcome, std::string_view task_id, std::string_view day) {
  BX_LET(const bool top, add_to_top_setting(ctx));
  BX_LET(std::string position, position_at_edge(ctx, outcome.changes, EntityKind::TodayEntry, ParentColumn::LocalDate, day, top));
  Row entry;
  entry.kind = EntityKind::TodayEntry;
  entry.id = ctx.ids().new_entity_id();
  entry.fields = {{Field::task_id, json::Value(task_id)},
                  {Field::local_date, json::Value(day)},
                  {Field::position, json::Value(std::move(position))}};
  record_change(outcome.changes, std::nullopt, std::move(entry));
  outcome.mark(ViewKind::Today);
  return Ok{};
}

PersonalFields quick_add_fields(Row& task, const QuickParse& quick) {
  // The repeat is nested under the due day on purpose: a rule without a due day is dropped. With
  // "FREQ=WEEKLY" alone the row stays unchanged; with due "2026-06-12" as well it gets that date,
  // anchor 12 and the rule.
  if (quick.due && !quick.due->empty()) {
    task.fields.set(Field::due_date, json::Value(*quick.due));
    // Day 0 means the date could not be read; the anchor is then left unset.
    if (const unsigned day = repeat::day_of_month_of(*quick.due); day > 0)
      task.local.set(Field::anchor_day, json::Value(int64_t(day)));
    // Parsing serves only as a check. The rule is stored as its original text, and a rule the
    // parser refuses is dropped without an error.
    if (quick.repeat && repeat::parse_recurrence(*quick.repeat))
      task.fields.set(Field::recurrence_rrule, json::Value(*quick.repeat));
  }
  // The reminder is returned instead of being set on the row, because where personal fields are
  // kept depends on the list; write_personal_fields takes them separately.
  PersonalFields p;
  if (quick.reminder) {
    p.reminder_at = hlc::format_iso_time_ms(*quick.reminder);
    p.reminder_on = true;
  }
  return p;
}

Status count_added_task(DomainCtx& ctx, DomainOutcome& outcome) {
  BX_LET(std::optional<json::Value> stored, from_store(store::get_device_value(ctx.conn(), kOnboarding)));
  json::Value record;
  // An object keeps its other keys and changes only in its count. A missing record, or one of
  // another JSON type such as an array, is replaced by a fresh one.
  if (stored && stored->is_object()) {
    record = std::move(*stored);
  } else {
    record = json::Value(json::Object{{"seen", json::Value::array()},
                                      {"tasks_added", json::Value(0)},
                                      {"sync_dismissed", json::Value(false)},
                                      {"replay", json::Value(false)}});
  }
  // Stands when the count is missing or is not an unsigned number: this task is then the first one
  // counted.
  uint64_t count = 1;
  // Comparing before adding keeps the count from passing the cap: 4294967294 becomes 4294967295
  // and stays there.
  if (const json::Value* n = record.find("tasks_added"))
    if (const auto v = n->get_u64()) count = *v >= kTasksAddedCap ? kTasksAddedCap : *v + 1;
  record.set("tasks_added", json::Value(count));
  outcome.put_device_value(kOnboarding, record);
  return Ok{};
}

// The title, the list and the caller's role are checked before any change is recorded. The new row
// is then completed in memory, written with its personal fields, and followed by labels, the Today
// entry and the count, which all belong to the same outcome.
Status handle(DomainCtx& ctx, const cmd::AddTask& c, DomainOutcome& outcome) {
  std::optional<QuickParse> quick;
  if (c.quick)
    quick = quick::parse_quick_add(
        quick::quick_input_from_opts(c.title, ctx.clock.today, ctx.clock.now, ctx.clock.zones, *c.quick));
  // With quick add the title is what the parser left over, so the empty check must come after
  // parsing.
  std::string title = trimmed(quick ? std::string_view(quick->title) : std::string_view(c.title));
  if (title.empty()) return err(DomainError::invalid("empty title"));

  std::string list_id;
  if (c.list_id) {
    // A list named by the caller must exist; an unknown id ends the command with the load error.
    BX_LET(const Row list, load_row_by_id(ctx, EntityKind::List, *c.list_id));
    list_id = list.id;
  } else {
    BX_LET(list_id, inbox_list_id(ctx));
  }
  BX_TRY(require_list_editor(ctx, list_id));

  BX_LET(const bool top, add_to_top_setting(ctx));
  BX_LET(std::string position, position_at_edge(ctx, outcome.changes, EntityKind::Task, ParentColumn::ListId, list_id, top));
  std::optional<std::string> assignee;
  // A blank assignee counts as none and is stored as null.
  if (c.assignee_user_id)
    if (std::string a = trimmed(*c.assignee_user_id); !a.empty()) assignee = std::move(a);
  Row task = new_task_row(ctx.ids().new_entity_id(), list_id, std::move(title), std::move(position), ctx.clock.now);
  task.fields.set(Field::assignee_user_id, assignee ? json::Value(std::move(*assignee)) : json::Value());
  // Copied now because the row is moved away below, while labels, the Today entry and the outcome
  // still need the id.
  const std::string task_id = task.id;

  // Must run before the write: it also changes `task`, which the next call consumes.
  const PersonalFields personal = quick ? quick_add_fields(task, *quick) : PersonalFields{};
  BX_TRY(write_personal_fields(ctx, outcome.changes, std::move(task), personal));
  if (quick)
    for (const std::string& name : quick->labels) BX_TRY(find_or_create_label(ctx, outcome, task_id, name));
  if (c.today) BX_TRY(add_today_entry(ctx, outcome, task_id, ctx.clock.today));
  outcome.mark(ViewKind::List, list_id);
  BX_TRY(count_added_task(ctx, outcome));
  outcome.created = task_id;
  return Ok{};
}

}  // namespace bx::domain
