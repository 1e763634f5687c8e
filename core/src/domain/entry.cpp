/*
 * Routes a data command to its handler through a table indexed by command kind, then commits what
 * the handler collected. Handlers fill the outcome; apply_data_command commits it, tells the edge
 * watch about the rows written and moves the outcome into the reply, so an error on the way ends
 * the command before its commit. A batch leaves this path early for run_batch, after the watch
 * check that both share.
 */
#include "domain/entry.h"

#include "command/command.h"
#include "domain/batch/batch.h"
#include "domain/commit.h"
#include "domain/handlers.h"
#include "domain/tasks/tasks.h"

namespace bx::domain {

namespace {

using Handler = Status (*)(DomainCtx&, const Command&, DomainOutcome&);

template <class V>
Status run(DomainCtx& ctx, const Command& c, DomainOutcome& outcome) {
  return handle(ctx, c.as<V>(), outcome);
}

template <class V>
constexpr Handler handler_of() {
  // The test has to be constexpr: handle is declared only for the domain's own kinds, so
  // instantiating run for another owner's kind would not compile.
  if constexpr (command_owner(V::kind) == Owner::Domain) return &run<V>;
  return nullptr;
}

// The domain's handler of each kind, none for the kinds of other owners.
constexpr Handler kHandlers[] = {
#define X(N) handler_of<cmd::N>(),
#include "command/kinds.inc"
#undef X
};

// The kind name and target of a user delete, whose undo record follows.
std::optional<std::pair<std::string_view, std::string_view>> user_delete(const Command& c) {
  // The ids are views into the command, so the pair must not outlive it.
  switch (c.kind()) {
    case CommandKind::DeleteTask: return std::pair{std::string_view("task"), std::string_view(c.as<cmd::DeleteTask>().task_id)};
    case CommandKind::DeleteList: return std::pair{std::string_view("list"), std::string_view(c.as<cmd::DeleteList>().list_id)};
    case CommandKind::DeleteAttachment:
      return std::pair{std::string_view("attachment"), std::string_view(c.as<cmd::DeleteAttachment>().id)};
    default: return std::nullopt;
  }
}

}  // namespace

HandlerResult run_domain_handler(DomainCtx& ctx, const Command& command, DomainOutcome& outcome) {
  // The kind's number is the index, so the table needs one entry for each kind, in the order of
  // CommandKind.
  const Handler h = kHandlers[size_t(command.kind())];
  if (!h) return Handled::NotMine;
  BX_TRY(h(ctx, command, outcome));
  // Comes after the handler has succeeded and before the commit, so a failure to make the record
  // fails the delete too.
  if (const auto target = user_delete(command)) BX_TRY(record_undo(ctx, outcome, target->first, target->second));
  return Handled::Done;
}

DomainResult<std::optional<AppliedCommand>> apply_data_command(store::StoreState& store, EdgeWatch* edges,
                                                               const CommandClock& clock, const Command& command,
                                                               std::string_view request_id,
                                                               const KnownTodayEntries* today_entries) {
  // Must run before a handler asks for an edge, or keys from before a write the watch was not told
  // of could still be used.
  if (edges) BX_TRY(edges->check(store.conn));
  if (const auto* batch = command.get_if<cmd::Batch>()) {
    BX_LET(AppliedCommand applied, run_batch(store, edges, clock, request_id, batch->commands));
    return std::optional<AppliedCommand>(std::move(applied));
  }
  DomainCtx ctx(store, clock, edges);
  ctx.today_entries = today_entries;
  DomainOutcome outcome;
  BX_LET(const Handled handled, run_domain_handler(ctx, command, outcome));
  if (handled == Handled::NotMine) return std::optional<AppliedCommand>();
  BX_TRY(commit_changes(ctx, outcome, request_id, clock.now));
  // Reads the changes through the outcome, so it stands before they are moved out below. Without
  // it the next check would take this commit for a foreign write and forget every edge.
  if (edges) edges->note_commit(store.conn, outcome.changes.entries());
  AppliedCommand applied;
  applied.changed = std::move(outcome.changed);
  applied.changes = std::move(outcome.changes).take();
  if (const auto* set = command.get_if<cmd::SetSetting>()) applied.setting_keys.push_back(set->key);
  applied.device_keys = std::move(outcome.device_keys);
  applied.created = std::move(outcome.created);
  applied.streams = ctx.streams_read();
  return std::optional<AppliedCommand>(std::move(applied));
}

}  // namespace bx::domain
