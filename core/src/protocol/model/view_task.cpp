/*
 * Holds the constant tables from which the JSON layer writes a task row and its nested reminder
 * and source. Each json_def overload hands out the table for its type, so writing a row reaches
 * the nested records through their own overloads.
 */
#include "protocol/model/view_task.h"

#include "json/read.h"
#include "protocol/model/rel_day.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::Write;

// Indexed by the enum's value, so the order must follow QuestionState: Answered is 1 and gives
// "answered".
constexpr std::string_view kQuestionStates[] = {"open", "answered", "cancelled", "expired"};

constexpr FieldDef kTaskReminderFields[] = {
    field<&TaskReminder::at>("at"),
    field<&TaskReminder::day>("day"),
    field<&TaskReminder::rel>("rel"),
};
constexpr StructDef kTaskReminder{"struct TaskReminder", kTaskReminderFields};

// A source without a project writes "project":null, so the key is present whenever there is a
// source.
constexpr FieldDef kSourceFields[] = {
    field<&TaskSource::agent>("agent"),
    field<&TaskSource::project>("project", Write::Always),
};
constexpr StructDef kSource{"struct TaskSource", kSourceFields};

// The order of the entries is the order of the keys in the output, which the tests compare as
// exact text.
constexpr FieldDef kRowFields[] = {
    field<&ViewTask::id>("id"),
    field<&ViewTask::list_id>("list_id"),
    field<&ViewTask::title>("title"),
    field<&ViewTask::done>("done"),
    field<&ViewTask::starred>("starred"),
    field<&ViewTask::in_today>("in_today"),
    field<&ViewTask::list_title>("list_title", Write::Always),
    field<&ViewTask::due>("due", Write::Always),
    field<&ViewTask::start_date>("start_date", Write::Always),
    field<&ViewTask::overdue>("overdue"),
    field<&ViewTask::reminder>("reminder", Write::Always),
    field<&ViewTask::repeats>("repeats"),
    field<&ViewTask::steps_done>("steps_done"),
    field<&ViewTask::steps_total>("steps_total"),
    field<&ViewTask::has_attachments>("has_attachments"),
    field<&ViewTask::labels>("labels"),
    field<&ViewTask::source>("source", Write::Always),
    field<&ViewTask::assignee_user_id>("assignee_user_id", Write::IfSet),
    field<&ViewTask::assignee_name>("assignee_name", Write::IfSet),
    field<&ViewTask::question_state>("question_state", Write::IfSet),
    field<&ViewTask::question_answered_at>("question_answered_at", Write::IfSet),
};
constexpr StructDef kRow{"struct ViewTask", kRowFields};

}  // namespace

// The pointer parameter only selects the overload by type; its value is not used.
std::span<const std::string_view> plain_enum_names(QuestionState*) { return kQuestionStates; }

const StructDef& json_def(ViewTask*) { return kRow; }
const StructDef& json_def(TaskReminder*) { return kTaskReminder; }
const StructDef& json_def(TaskSource*) { return kSource; }

}  // namespace bx
