// Deletes and their undo. A delete only tombstones rows; a user delete of a
// task, a list or an attachment marks every row it tombstoned with its
// LocalDelete record and, while the account syncs, holds its operations
// back until the record's `until`. Restoring inside that window revives
// the rows of that delete and drops the held operations, so the server
// never hears of the delete. The handlers of restore_task, restore_list and
// restore_attachment are the `handle` overloads of domain/handlers.h.
#pragma once

#include <string>
#include <string_view>

#include "domain/context.h"
#include "domain/delete_event.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/row.h"

namespace bx::domain {

// Restores the task, list or attachment the user deleted, with the rows
// that went with it; UndoExpired once that can no longer be done.
Status restore_deleted(DomainCtx& ctx, DomainOutcome& outcome, store::EntityKind kind, std::string_view id);

// Tombstones the task's live steps, tags, Today entries, links and
// attachments, then the task, all at `deleted_at`; marks Today and the
// task's list. Writes no undo marker.
Status delete_task_cascade(DomainCtx& ctx, DomainOutcome& outcome, const store::Row& task,
                           const std::string& deleted_at);
// delete_task_cascade for every live task of the list, in storage order,
// reading each kind of child once for the whole list.
Status delete_list_tasks(DomainCtx& ctx, DomainOutcome& outcome, std::string_view list_id,
                         const std::string& deleted_at);
// Revives the task and those of its children the same delete tombstoned.
Status restore_task_with_children(DomainCtx& ctx, DomainOutcome& outcome, const store::Row& task,
                                  const DeleteEvent& record);
// Turns the after-image back into a live row and records the change; a
// delete that never reached the operation log gives the row a creation
// there.
void revive_row(DomainCtx& ctx, DomainOutcome& outcome, store::Row before, store::Row after, bool queued);
void copy_extra_field_to_fields(store::Row& row, std::string_view field);

}  // namespace bx::domain
