// Repeating tasks. Completing a task whose rule has an occurrence ahead
// creates the next task of its series (the successor) under an id derived
// from the series and the successor's due day, so completing the same
// occurrence again, here or on another device, names the same task.
// Reopening takes an untouched successor back and gives the rule back.
// set_repeat's handler is the `handle` overload of domain/handlers.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/context.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/row.h"

namespace bx::domain {

// Completes or reopens the task, rolling its series forward or back.
Status set_task_done(DomainCtx& ctx, std::string_view task_id, bool done, DomainOutcome& outcome);

// Records a row the command creates, with the field versions of a stored
// row of the same id (a tombstone included) when there is one.
Status insert_created_row(DomainCtx& ctx, DomainOutcome& outcome, store::Row row);
Status adopt_stored_versions(DomainCtx& ctx, store::Row& row);

// The first ten bytes of the task's due date. None when it is shorter, or
// when those ten bytes would end inside a multi-byte character: such a text
// holds no day, and a cut one must not be stored.
std::optional<std::string> due_day_of(const store::Row& task);

}  // namespace bx::domain
