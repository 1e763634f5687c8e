// Single task fields, each with its own rule: the task's place in its list
// and in today's plan, the assistant that created it, its start date, and
// the answer to a question an assistant asked on it.
#pragma once

#include <string_view>

#include "command/command.h"
#include "domain/context.h"
#include "domain/outcome.h"
#include "domain/try.h"

namespace bx::domain {

// reorder_task, reorder_today, clear_source, set_start_date, answer_question.
HandlerResult handle_task_fields_command(DomainCtx& ctx, const Command& command, DomainOutcome& outcome);

// Moves the task before `before_id` among its list's tasks, done ones
// included, or after the last.
Status reorder_task(DomainCtx& ctx, const cmd::ReorderTask& c, DomainOutcome& outcome);
// Moves the task's entry in today's plan before that of `before_id` (a task
// id), or last. Anyone who sees the task may order their Today.
Status reorder_today(DomainCtx& ctx, const cmd::ReorderToday& c, DomainOutcome& outcome);
Status clear_source(DomainCtx& ctx, const cmd::ClearSource& c, DomainOutcome& outcome);
// A real calendar day, or none to clear it.
Status set_start_date(DomainCtx& ctx, const cmd::SetStartDate& c, DomainOutcome& outcome);
// Answers the task's open question once, while it is neither done nor
// expired; any text of 1 to 4000 characters without control characters
// (tab and line feed allowed) is an answer.
Status answer_question(DomainCtx& ctx, const cmd::AnswerQuestion& c, DomainOutcome& outcome);

inline constexpr size_t kAnswerMax = 4000;  // Unicode scalar values
// Invalid "invalid_answer" unless the trimmed text is an acceptable answer.
DomainResult<std::string> check_answer(std::string_view answer);

}  // namespace bx::domain
