/*
 * Runs the follow-up steps of a request in a fixed order on one Scope, so that they share a single
 * outcome, and finishes that outcome only if every step succeeds.
 */
#include "engine/pump.h"

namespace bx::engine {

namespace {

// The wake times the other services want, for plan_wake.
wakes::WakeAsks wake_asks(Engine& e, changes::Scope& s) {
  wakes::WakeAsks asks;
  if (!e.import_poll.poll_blocked) asks.import_poll = e.import_poll.poll_deadline;
  asks.transfer_retry = e.transfers.retry_wake;
  asks.sync_due = e.sync.next_sync_due(s, e.clock.now_ms);
  asks.join_deadline = e.sharing.join.join_deadline;
  return asks;
}

Result<void, DomainError> run_pump(Engine& e, changes::Scope& s) {
  // What the sync sessions' commits of this request changed.
  changes::push_changed_views(s.outcome, e.sync_views);
  // Cleared once pushed, or the next pump would report the same views again.
  e.sync_views.clear();
  e.net.reissue_undelivered(s.outcome);
  BX_TRY(e.sharing.settle_pending_join(s));
  BX_TRY(e.sharing.sync_push_device(s));

  // An outcome whose only changed key is Sync leaves this false unless local data changed too.
  bool changed = s.outcome.local_data_changed;
  for (const ViewKey& k : s.outcome.changed) changed |= k.kind != ViewKind::Sync;
  BX_TRY(e.wake.schedule_notifications(s, changed));

  BX_TRY(e.import_poll.follow_import_view(s));
  BX_TRY(e.transfers.pump_attachment_transfers(s));
  // Comes last so that it reads the deadlines as the import and transfer steps left them.
  e.wake.plan_wake(s, wake_asks(e, s));
  return Ok{};
}

}  // namespace

Result<Outcome, DomainError> pump_background(Engine& e, changes::OutcomeBuilder o) {
  changes::Scope s = e.scope(o);
  if (auto r = run_pump(e, s); !r) return err(drop_outcome(e, o, std::move(r).error()));
  return std::move(o).finish();
}

DomainError drop_outcome(Engine& e, changes::OutcomeBuilder& o, DomainError error) {
  e.net.keep_undelivered(o.effects);
  return error;
}

}  // namespace bx::engine
