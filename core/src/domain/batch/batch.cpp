#include "domain/batch/batch.h"

#include <algorithm>

#include "command/command.h"
#include "domain/commit.h"
#include "domain/entry.h"

namespace bx::domain {

namespace {

using K = CommandKind;

constexpr CommandKind kAccepted[] = {
    // tasks
    K::AddTask, K::EditTask, K::CompleteTask, K::SetToday, K::MoveTask, K::DeleteTask, K::RestoreTask,
    K::DuplicateTask, K::ReorderTask, K::ReorderToday, K::SetRepeat, K::ClearSource, K::SetStartDate,
    K::SetTaskAssignee, K::AnswerQuestion,
    // steps
    K::AddStep, K::SetStepDone, K::RenameStep, K::DeleteStep, K::MoveStep, K::PromoteStep,
    // lists and groups
    K::AddList, K::RenameList, K::DeleteList, K::RestoreList, K::DuplicateList, K::SetListTheme,
    K::MoveListToGroup, K::AddGroup, K::RenameGroup, K::Ungroup, K::SetGroupCollapsed, K::MoveHomeItem,
    K::SetListNotificationMode,
    // labels, links, note conflicts
    K::AddLabel, K::EditLabel, K::DeleteLabel, K::TagTask, K::UntagTask, K::AddLink, K::EditLink, K::DeleteLink,
    K::ResolveNoteConflict,
    // settings
    K::SetSetting, K::SetSort, K::SetDeviceSetting, K::DismissPlanPrompt, K::AddRecentSearch,
    K::ClearRecentSearches,
    // attachments
    K::DeleteAttachment, K::RestoreAttachment,
};
static_assert(std::size(kAccepted) == 51);

DomainError not_data() { return DomainError::invalid("batch only accepts data commands"); }

DomainError sqlite_text(const store::StoreError& e) { return DomainError::store(e.detail()); }

// Steps 3 to 5: every command handled and written in order, then the
// closing statements; the savepoint is open throughout.
DomainResult<AppliedCommand> run_commands(DomainCtx& ctx, std::string_view request_id,
                                          std::span<const Command> commands) {
  AppliedCommand applied;
  for (const Command& command : commands) {
    DomainOutcome outcome;
    BX_LET(const Handled handled, run_domain_handler(ctx, command, outcome));
    if (handled == Handled::NotMine) return err(not_data());
    BX_LET(const std::vector<store::Statement> statements, outcome_statements(ctx, outcome));
    BX_TRY(run_batch_statements(ctx.conn(), statements));
    if (ctx.edges) ctx.edges->note_commit(ctx.conn(), outcome.changes.entries());

    for (ViewKey& k : outcome.changed) applied.changed.push_back(std::move(k));
    for (store::RowChange& c : std::move(outcome.changes).take()) applied.changes.push_back(std::move(c));
    if (const auto* set = command.get_if<cmd::SetSetting>()) applied.setting_keys.push_back(set->key);
    for (std::string& k : outcome.device_keys) applied.device_keys.push_back(std::move(k));
    if (outcome.created) applied.created = std::move(outcome.created);
  }
  applied.streams = ctx.streams_read();
  BX_LET(const std::vector<store::Statement> closing,
         closing_statements(ctx, request_id, applied.created, ctx.clock.now));
  BX_TRY(run_batch_statements(ctx.conn(), closing));
  return applied;
}

// Undoes the savepoint; when the batch began the transaction and it is still
// open (a failed rollback, a commit refused as busy), ends it too, so that
// no later command runs inside it and is reported saved while it is not.
void roll_back(store::Connection& conn, bool began_transaction) {
  if (conn.execute({"ROLLBACK TO bx_batch", {}})) (void)conn.execute({"RELEASE bx_batch", {}});
  if (began_transaction && !conn.in_autocommit()) (void)conn.execute({"ROLLBACK", {}});
}

}  // namespace

// Batches do not nest: the entry runs a batch itself, so this handler only
// meets a batch inside another.
Status handle(DomainCtx&, const cmd::Batch&, DomainOutcome&) { return err(not_data()); }

bool batch_accepts(CommandKind kind) {
  return std::find(std::begin(kAccepted), std::end(kAccepted), kind) != std::end(kAccepted);
}

Status run_batch_statements(store::Connection& conn, std::span<const store::Statement> statements) {
  for (const store::Statement& s : statements)
    if (auto r = conn.execute(s); !r) return err(sqlite_text(r.error()));
  return Ok{};
}

DomainResult<AppliedCommand> run_batch(store::StoreState& store, EdgeWatch* edges, const CommandClock& clock,
                                       std::string_view request_id, std::span<const Command> commands) {
  if (!std::all_of(commands.begin(), commands.end(), [](const Command& c) { return batch_accepts(c.kind()); }))
    return err(not_data());
  store::Connection& conn = store.conn;
  const bool began_transaction = conn.in_autocommit();
  if (auto r = conn.execute({"SAVEPOINT bx_batch", {}}); !r) return err(sqlite_text(r.error()));

  DomainCtx ctx(store, clock, edges);
  DomainResult<AppliedCommand> result = run_commands(ctx, request_id, commands);
  if (result) {
    auto released = conn.execute({"RELEASE bx_batch", {}});
    if (released) {
      if (edges) edges->note_commit(conn, {});
      return result;
    }
    result = err(sqlite_text(released.error()));
  }
  roll_back(conn, began_transaction);
  if (edges) edges->forget();
  return result;
}

}  // namespace bx::domain
