/*
 * Writes view tasks as JSON rows, singly or as the keyed "tasks" array. Unset values take two
 * forms: some members, such as `reminder` and `source`, stay present as null, while the assignee
 * and question members are left out. A reader can thus rely on the first group being there, and a
 * change from one form to the other alters the format.
 */
#include "protocol/view_task.h"

#include "protocol/rel_day.h"

namespace bx {

namespace {

// Indexed by QuestionState, so the order must match the enum.
constexpr std::string_view kQuestionStates[] = {"open", "answered", "cancelled", "expired"};

}  // namespace

std::string_view question_state_name(QuestionState s) { return kQuestionStates[size_t(s)]; }

// Writes key and value together, so it needs an open object, and the caller settles first whether
// there is a state at all.
void write_question_state(json::Writer& w, QuestionState s) {
  w.string_member("question_state", question_state_name(s));
}

void write_task_row(json::Writer& w, const ViewTask& t) {
  w.begin_object();
  w.string_member("id", t.id);
  w.string_member("list_id", t.list_id);
  w.string_member("title", t.title);
  w.key("done");
  w.boolean(t.done);
  w.key("starred");
  w.boolean(t.starred);
  w.key("in_today");
  w.boolean(t.in_today);
  w.string_or_null_member("list_title", t.list_title);
  write_optional_relative_day(w, "due", t.due);
  w.string_or_null_member("start_date", t.start_date);
  w.key("overdue");
  w.boolean(t.overdue);
  // Written before the test, so each branch must follow with exactly one value.
  w.key("reminder");
  if (t.reminder) {
    w.begin_object();
    w.key("at");
    w.i64(t.reminder->at);
    w.string_member("day", t.reminder->day);
    w.key("rel");
    write_relative_day(w, t.reminder->rel);
    w.end_object();
  } else {
    w.null();
  }
  w.key("repeats");
  w.boolean(t.repeats);
  w.key("steps_done");
  w.u64(t.steps_done);
  w.key("steps_total");
  w.u64(t.steps_total);
  w.key("has_attachments");
  w.boolean(t.has_attachments);
  w.key("labels");
  w.begin_array();
  for (const std::string& l : t.labels) w.string(l);
  w.end_array();
  w.key("source");
  if (t.source) {
    w.begin_object();
    w.string_member("agent", t.source->agent);
    w.string_or_null_member("project", t.source->project);
    w.end_object();
  } else {
    w.null();
  }
  // From here to the end a member appears only when its value is set; the two assignee members are
  // tested apart, so either may come without the other.
  if (t.assignee_user_id) {
    w.string_member("assignee_user_id", *t.assignee_user_id);
  }
  if (t.assignee_name) {
    w.string_member("assignee_name", *t.assignee_name);
  }
  if (t.question_state) write_question_state(w, *t.question_state);
  if (t.question_answered_at) {
    w.key("question_answered_at");
    w.i64(*t.question_answered_at);
  }
  w.end_object();
}

// An empty span still gives "tasks":[], and rows keep the order of the span.
void write_task_rows(json::Writer& w, std::span<const ViewTask> tasks) {
  w.key("tasks");
  w.begin_array();
  for (const ViewTask& t : tasks) write_task_row(w, t);
  w.end_array();
}

}  // namespace bx
