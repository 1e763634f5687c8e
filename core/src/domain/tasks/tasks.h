// Tasks: adding them (with quick add, labels and Today), and editing,
// completing, planning, moving and deleting them; the handlers are the
// `handle` overloads of domain/handlers.h. A handled user delete is followed
// by the undo bookkeeping, which makes the delete's undo record.
#pragma once

#include <string>
#include <string_view>

#include "command/task_patch.h"
#include "domain/access.h"
#include "domain/context.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "protocol/quick/quick_parse.h"
#include "store/row.h"

namespace bx::domain {

// A new open task row: the synced fields every new task starts with, in
// their order, and `created_at`.
store::Row new_task_row(std::string id, std::string list_id, std::string title, std::string position, int64_t now);

// Whether the synced setting `add_to_top` is the JSON value true.
DomainResult<bool> add_to_top_setting(DomainCtx& ctx);
// Plans the task for the day, at the top or bottom by `add_to_top`.
Status add_today_entry(DomainCtx& ctx, DomainOutcome& outcome, std::string_view task_id, std::string_view day);
// Writes quick add's due day, anchor and repeat into a new task row; gives
// its personal fields (the reminder).
PersonalFields quick_add_fields(store::Row& task, const QuickParse& quick);
// Counts the task for the first-run card ("onboarding" device record).
Status count_added_task(DomainCtx& ctx, DomainOutcome& outcome);

// Writes the given fields of the patch, in the order title, note,
// is_starred, due_date, reminder_at, reminder_on.
void apply_task_patch(const TaskPatch& patch, store::FieldMap& fields);
store::Row payload_merge(const store::Row& task, const TaskPatch& patch);

// After a handled delete of a task, list or attachment that changed rows:
// the undo record, put under "~local_delete" into every tombstoned
// after-image and set as the outcome's delete event.
Status record_undo(DomainCtx& ctx, DomainOutcome& outcome, std::string_view kind_name, std::string_view target_id);

}  // namespace bx::domain
