#include "domain/entry.h"

#include "domain/assignee/assignee.h"
#include "domain/batch/batch.h"
#include "domain/commit.h"
#include "domain/duplicate/duplicate.h"
#include "domain/labels/labels.h"
#include "domain/lists/lists.h"
#include "domain/repeat/repeat.h"
#include "domain/restore/restore.h"
#include "domain/settings/settings.h"
#include "domain/steps/steps.h"
#include "domain/task_fields/task_fields.h"
#include "domain/tasks/tasks.h"

namespace bx::domain {

namespace {

using Handler = HandlerResult (*)(DomainCtx&, const Command&, DomainOutcome&);

// The chain in its fixed order: tasks, lists, steps, attachments, labels
// (with links and note conflicts), settings, repeat, task fields, restore,
// duplicate, assignee. Areas not in the chain yet take no command.
constexpr Handler kChain[] = {
    handle_task_command,     handle_list_command,   handle_step_command,        handle_label_command,
    handle_settings_command, handle_repeat_command, handle_task_fields_command, handle_restore_command,
    handle_duplicate_command, handle_assignee_command,
};

// The kind name and target of a user delete, whose undo record follows.
std::optional<std::pair<std::string_view, std::string_view>> user_delete(const Command& c) {
  switch (c.kind()) {
    case CommandKind::DeleteTask: return std::pair{std::string_view("task"), std::string_view(c.as<cmd::DeleteTask>().task_id)};
    case CommandKind::DeleteList: return std::pair{std::string_view("list"), std::string_view(c.as<cmd::DeleteList>().list_id)};
    case CommandKind::DeleteAttachment:
      return std::pair{std::string_view("attachment"), std::string_view(c.as<cmd::DeleteAttachment>().id)};
    default: return std::nullopt;
  }
}

}  // namespace

HandlerResult run_handler_chain(DomainCtx& ctx, const Command& command, DomainOutcome& outcome) {
  for (Handler h : kChain) {
    BX_LET(const Handled handled, h(ctx, command, outcome));
    if (handled == Handled::NotMine) continue;
    if (const auto target = user_delete(command)) BX_TRY(record_undo(ctx, outcome, target->first, target->second));
    return Handled::Done;
  }
  return Handled::NotMine;
}

DomainResult<std::optional<AppliedCommand>> apply_data_command(store::StoreState& store, EdgeWatch* edges,
                                                               const CommandClock& clock, const Command& command,
                                                               std::string_view request_id) {
  if (edges) BX_TRY(edges->check(store.conn));
  if (const auto* batch = command.get_if<cmd::Batch>()) {
    BX_LET(AppliedCommand applied, run_batch(store, edges, clock, request_id, batch->commands));
    return std::optional<AppliedCommand>(std::move(applied));
  }
  DomainCtx ctx(store, clock, edges);
  DomainOutcome outcome;
  BX_LET(const Handled handled, run_handler_chain(ctx, command, outcome));
  if (handled == Handled::NotMine) return std::optional<AppliedCommand>();
  BX_TRY(commit_changes(ctx, outcome, request_id, clock.now));
  if (edges) edges->note_commit(store.conn, outcome.changes.entries());
  AppliedCommand applied;
  applied.changed = std::move(outcome.changed);
  applied.changes = std::move(outcome.changes).take();
  if (const auto* set = command.get_if<cmd::SetSetting>()) applied.setting_keys.push_back(set->key);
  applied.created = std::move(outcome.created);
  return std::optional<AppliedCommand>(std::move(applied));
}

}  // namespace bx::domain
