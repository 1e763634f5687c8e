// Shared lists: what the signed-in user may do in a list shared with them,
// and the personal fields of tasks in such lists. A list is shared when the
// account has a sync stream whose id is the list's id; the stream carries
// the user's role. In a shared list each user keeps their own star and
// reminder of a task in a `task_personal` row, out of the shared task row.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/change_set.h"
#include "domain/context.h"
#include "domain/try.h"
#include "store/row.h"
#include "store/sync_meta.h"

namespace bx::domain {

// The list's stream, or none for a personal list.
DomainResult<std::optional<store::SyncStream>> shared_list_access(DomainCtx& ctx, std::string_view list_id);
DomainResult<bool> is_list_shared(DomainCtx& ctx, std::string_view list_id);
// OwnerRequired unless the list is personal or the user owns it.
DomainResult<std::optional<store::SyncStream>> require_list_owner(DomainCtx& ctx, std::string_view list_id);
// ViewerReadOnly when the user is a viewer of the shared list.
DomainResult<std::optional<store::SyncStream>> require_list_editor(DomainCtx& ctx, std::string_view list_id);
// The live task, refused to a viewer of its shared list.
DomainResult<store::Row> load_editable_task(DomainCtx& ctx, std::string_view task_id);

// The effective star and reminder of a task.
struct PersonalFields {
  std::optional<std::string> reminder_at;
  bool is_starred = false;
  bool reminder_on = false;
  bool operator==(const PersonalFields&) const = default;
};

enum class StarChange : uint8_t { Keep, SetFalse, SetTrue };

// The task's live personal row: the command's own first, then the stored
// one (the first in storage order).
DomainResult<std::optional<store::Row>> load_task_personal_row(DomainCtx& ctx, const ChangeSet& changes,
                                                               std::string_view task_id);
// From the user's personal row when the task's list is shared, else from
// the task row.
DomainResult<PersonalFields> read_personal_fields(DomainCtx& ctx, const ChangeSet& changes, const store::Row& task);
// Records a task the command creates, its personal fields placed in the
// task row or, in a shared list, in the user's personal row.
Status write_personal_fields(DomainCtx& ctx, ChangeSet& changes, store::Row task, const PersonalFields& fields);
// Updates (or starts) the task's personal row. A reminder text sets it ("" clears
// it and switches it off); none leaves it as it is.
Status write_task_personal_row(DomainCtx& ctx, ChangeSet& changes, std::string_view task_id, StarChange star,
                               std::optional<std::string> reminder);

}  // namespace bx::domain
