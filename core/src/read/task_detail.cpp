/*
 * Builds the model of a single task by finding its row in the snapshot and copying or deriving
 * each part the detail shows. Day labels are relative to the snapshot's day, while the state of a
 * question depends on the time passed in. Nothing is read from the store here, so the result is as
 * fresh as the snapshot and the conflicts handed over.
 */
#include "read/task_detail.h"

#include <algorithm>

#include "json/read.h"
#include "repeat/sheet/json.h"

namespace bx::read {

namespace {

model::TaskListRef list_ref(const ScreenSnapshot& s, const TaskRow& row) {
  // These defaults stand when the list is not in the snapshot: a plain list, titled from the row
  // and routed by its id.
  model::TaskListRef ref{row.list_id, row.list_title, ListKind::List, row.list_id};
  if (const SnapList* list = find_list(s, row.list_id)) {
    if (list->kind == SnapListKind::Decisions) ref.kind = ListKind::Decisions;
    if (list->kind == SnapListKind::Inbox) ref.kind = ListKind::Inbox;
  }
  if (row.list_id == s.inbox_id) ref.route = "inbox";
  return ref;
}

}  // namespace

model::Task build_task_detail(const ScreenSnapshot& s, std::string_view task_id,
                              std::vector<NoteConflictItem> conflicts, int64_t now_ms) {
  const auto found = std::find_if(s.tasks.begin(), s.tasks.end(), [&](const TaskRow& r) { return r.id == task_id; });
  // An unknown id gives an empty model, which is written as a null task.
  if (found == s.tasks.end()) return {};
  const TaskRow& row = *found;
  model::TaskDetail d;
  d.id = row.id;
  d.title = row.title;
  d.done = row.is_done;
  d.completed_at = row.completed_at;
  d.starred = row.is_starred;
  d.in_today = row.in_today;
  d.list = list_ref(s, row);
  d.steps = row.steps;
  d.steps_done = uint32_t(std::count_if(row.steps.begin(), row.steps.end(), [](const StepItem& x) { return x.done; }));
  d.due_date = row.due_date;
  if (row.due_date) d.due = days::relative_day_label(*row.due_date, s.today);
  d.start_date = row.start_date;
  d.overdue = row.overdue;
  // Unlike the list rows, the detail shows the reminder of a done task too.
  if (row.reminder_at && row.reminder_day)
    if (auto rel = days::relative_day_label(*row.reminder_day, s.today))
      d.reminder = model::Reminder{*row.reminder_at, *row.reminder_day, std::move(*rel)};
  if (row.recurrence_rrule) {
    d.repeat = *row.recurrence_rrule;
    if (auto summary = repeat::repeat_summary_for_rule(*row.recurrence_rrule)) d.repeat_summary = model::JsonText{json::write_text(*summary)};
    // An empty rule still sets `repeat`, but has no sheet to edit.
    if (!row.recurrence_rrule->empty()) d.repeat_sheet = model::JsonText{json::write_text(repeat::repeat_sheet_for_rule(*row.recurrence_rrule))};
  }
  d.labels = row.label_names;
  d.label_ids = row.label_ids;
  d.note = row.note;
  // Conflicts on the task's steps are skipped here, although they carry the same task_id. The
  // order of the input is kept.
  for (NoteConflictItem& c : conflicts)
    if (c.task_id == row.id && !c.step_id) d.note_conflicts.push_back(std::move(c));
  d.links = row.links;
  d.attachments = row.attachments;
  d.created_at = row.created_at;
  d.created_day = row.created_day.text();
  if (row.source_agent) {
    d.added_by = AddedBy{*row.source_agent, row.source_project, row.created_at, std::nullopt};
    // The first link in the row's order stands for the source.
    if (!row.links.empty()) d.added_by->link = row.links.front();
  }
  d.assignee_user_id = row.assignee_user_id;
  d.assignee_name = row.assignee_name;
  if (row.question) {
    const TaskQuestion& q = *row.question;
    d.question = QuestionItem{q.state_at(now_ms), q.options, q.answer, q.answered_at, q.expires_at};
  }
  return model::Task{std::move(d)};
}

}  // namespace bx::read
