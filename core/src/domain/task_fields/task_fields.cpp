/*
 * Handles commands that change one aspect of a task: its place in a list or in today's plan, its
 * source, its start date or its answer. Each handler loads the row, checks the input, and records
 * a before-image and an after-image along with the views to refresh. Failed checks return before
 * that, so a refused command records no change. Apart from the move within today's plan, the task
 * must be one the user may edit.
 */
#include "domain/task_fields/task_fields.h"

#include "command/command.h"
#include "days/day.h"
#include "domain/access.h"
#include "domain/outcome.h"
#include "domain/rows.h"
#include "domain/text.h"
#include "hlc/iso_time.h"
#include "store/rows.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::Row;

// U+0000 to U+001F but tab and line feed, and U+007F to U+009F.
bool has_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return true;
    // In UTF-8, U+0080 to U+009F are the byte C2 followed by 80 to 9F. U+0085, for example, is C2
    // 85, while C2 A0, the no-break space, passes.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// The expiry instant itself already counts as closed. An expiry that cannot be parsed is ignored,
// so such a question stays open until it is answered or the task is done.
bool question_closed(const Row& task, int64_t now) {
  if (store::json_bool(task, Field::is_done)) return true;
  if (store::json_str(task, Field::ask_state) != "open") return true;
  if (const auto expires = store::json_str(task, Field::ask_expires_at))
    if (const auto at = hlc::parse_iso_time_ms(*expires); at && now >= *at) return true;
  return false;
}

// Marks the task's own view and its list's.
void mark_task_and_list(DomainOutcome& outcome, const Row& task) {
  outcome.mark(ViewKind::Task, task.id);
  outcome.mark(ViewKind::List, list_of(task));
}

}  // namespace

DomainResult<std::string> check_answer(std::string_view answer) {
  std::string text = trimmed(answer);
  // Counted after trimming and in characters, not bytes: a three-byte character counts as one, and
  // an answer of spaces alone counts as zero and is refused.
  const size_t n = scalar_count(text);
  if (n < 1 || n > kAnswerMax || has_control_character(text)) return err(DomainError::invalid("invalid_answer"));
  return text;
}

Status handle(DomainCtx& ctx, const cmd::ReorderTask& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_editable_task(ctx, c.task_id));
  const std::string list = list_of(task);
  BX_LET(std::vector<Sibling> tasks, load_child_positions(ctx, EntityKind::Task, ParentColumn::ListId, list));
  // Without this the task could be its own neighbour. Given its own id as `before_id`, it is no
  // longer found and goes last.
  std::erase_if(tasks, [&](const Sibling& s) { return s.id == task.id; });
  BX_LET(std::string position, position_before_row(ctx, tasks, c.before_id, move_rows(ctx, outcome.changes, EntityKind::Task)));
  record_change(outcome.changes, clone_row_base(task), payload_with_position(task, std::move(position)));
  outcome.mark(ViewKind::List, list);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::ReorderToday& c, DomainOutcome& outcome) {
  // Checks only that the task exists. There is no edit check because the plan entry changes and
  // the task does not.
  BX_TRY(load_row_by_id(ctx, EntityKind::Task, c.task_id));
  BX_LET(std::vector<Row> entries, load_child_rows(ctx, EntityKind::TodayEntry, ParentColumn::LocalDate, ctx.clock.today));
  auto entry_of = [&](std::string_view task_id) -> const Row* {
    for (const Row& e : entries)
      if (store::json_str(e, Field::task_id) == task_id) return &e;
    return nullptr;
  };
  const Row* found = entry_of(c.task_id);
  if (!found) return err(DomainError::not_found("That task is not in Today."));
  // A copy, since `found` points into `entries` and would not survive the erase below.
  const Row moving = *found;
  // `before_id` names a task, but the places belong to entries, so it is translated to an entry
  // id. A task with no entry today leaves this empty, and the moved entry goes last.
  std::optional<std::string> target;
  if (c.before_id)
    if (const Row* t = entry_of(*c.before_id)) target = t->id;
  std::erase_if(entries, [&](const Row& e) { return e.id == moving.id; });
  BX_LET(std::string position, position_before_row(ctx, siblings_of(entries), target,
                                                          move_rows(ctx, outcome.changes, EntityKind::TodayEntry)));
  record_change(outcome.changes, clone_row_base(moving), payload_with_position(moving, std::move(position)));
  outcome.mark(ViewKind::Today);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::ClearSource& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_editable_task(ctx, c.task_id));
  Row after = clone_row_base(task);
  // Both fields are set to null without looking at them first, so a task with no source still
  // yields a change.
  after.fields.set(Field::source_agent, json::Value());
  after.fields.set(Field::source_project, json::Value());
  mark_task_and_list(outcome, task);
  record_change(outcome.changes, clone_row_base(task), std::move(after));
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::SetStartDate& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_editable_task(ctx, c.id));
  json::Value date;
  // No date and a blank one both leave `date` null, which clears the field. Trimming comes before
  // the check, so " 2026-07-01 " is accepted, while "2026-02-30" is refused.
  if (const std::string day = c.date ? trimmed(*c.date) : std::string(); !day.empty()) {
    if (!days::is_valid_day(day)) return err(DomainError::invalid("start_date " + day));
    date = json::Value(day);
  }
  // `tasks` has no start_date column: the value lives in the row's extras.
  Row after = clone_row_base(task);
  // This line copies the value and the next one moves it, so their order matters.
  after.fields.set(Field::start_date, date);
  after.extra.set(Field::start_date, std::move(date));
  mark_task_and_list(outcome, task);
  record_change(outcome.changes, clone_row_base(task), std::move(after));
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::AnswerQuestion& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_editable_task(ctx, c.task_id));
  // Comes before the answer is checked, so a closed question is reported as closed even when the
  // answer is also invalid.
  if (question_closed(task, ctx.clock.now)) return err(DomainError::invalid("question_closed"));
  BX_LET(std::string answer, check_answer(c.answer));
  mark_task_and_list(outcome, task);
  record_change(outcome.changes, clone_row_base(task), payload_with_answer(task, std::move(answer)));
  return Ok{};
}

}  // namespace bx::domain
