/*
 * Turns two commands into recorded row changes and the marks of the views they affect; neither
 * handler writes to the store itself. Assigning goes through load_editable_task and so needs edit
 * rights, while the notification mode needs only a list that loads, which lets viewers set it.
 */
#include "domain/assignee/assignee.h"

#include "command/command.h"
#include "domain/access.h"
#include "domain/outcome.h"
#include "domain/rows.h"
#include "domain/text.h"
#include "protocol/sharing/sharing_enums.h"
#include "store/members_cache.h"
#include "store/rows.h"

namespace bx::domain {

using store::EntityKind;
using store::Row;

Status handle(DomainCtx& ctx, const cmd::SetTaskAssignee& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_editable_task(ctx, c.task_id));
  // A task without a list looks up the members of "", and marks the list view under that same
  // empty id.
  const std::string list = store::json_str(task, Field::list_id).value_or("");
  json::Value assignee;
  // A missing or blank id skips the member check and leaves `assignee` as the null value, which
  // unassigns the task.
  if (std::string user = c.assignee_user_id ? trimmed(*c.assignee_user_id) : std::string(); !user.empty()) {
    BX_LET(const std::vector<store::ListMember> members, from_store(store::load_list_members(ctx.conn(), list)));
    for (const store::ListMember& m : members)
      if (m.user_id == user) {
        if (m.role == MemberRole::Viewer) return err(DomainError::invalid("assignee_unavailable"));
        break;
      }
    assignee = json::Value(std::move(user));
  }
  Row after = clone_row_base(task);
  after.fields.set(Field::assignee_user_id, std::move(assignee));
  record_change(outcome.changes, clone_row_base(task), std::move(after));
  outcome.mark(ViewKind::Task, task.id);
  outcome.mark(ViewKind::List, list);
  outcome.mark(ViewKind::Assigned);
  outcome.mark(ViewKind::Home);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::SetListNotificationMode& c, DomainOutcome& outcome) {
  BX_LET(const Row list, load_row_by_id(ctx, EntityKind::List, c.list_id));
  BX_LET(const std::optional<Row> stored,
         from_store(store::select_row_by_id(ctx.conn(), EntityKind::ListNotificationPref, list.id)));
  const json::Value mode(json::plain_enum_name(c.mode));
  // A tombstoned preference counts as absent: a fresh row with no before image is recorded under
  // the same id, so nothing of the old row is carried over.
  if (stored && !stored->deleted_at) {
    Row after = clone_row_base(*stored);
    after.fields.set(Field::mode, mode);
    record_change(outcome.changes, clone_row_base(*stored), std::move(after));
  } else {
    Row pref;
    pref.kind = EntityKind::ListNotificationPref;
    pref.id = list.id;
    pref.fields = {{Field::list_id, json::Value(list.id)}, {Field::mode, mode}};
    record_change(outcome.changes, std::nullopt, std::move(pref));
  }
  outcome.mark(ViewKind::ListSharing, list.id);
  return Ok{};
}

}  // namespace bx::domain
