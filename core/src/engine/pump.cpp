#include "engine/pump.h"

namespace bx::engine {

Result<Outcome, DomainError> pump_background(Engine& e, changes::OutcomeBuilder o) {
  changes::Scope s = e.scope(o);
  BX_TRY(e.sharing.settle_pending_join(s));
  BX_TRY(e.sync.sync_push_device(s));

  bool changed = o.local_data_changed;
  for (const ViewKey& k : o.changed) changed |= k.kind != ViewKind::Sync;
  BX_TRY(e.wake.schedule_notifications(s, changed));

  BX_TRY(e.import_poll.follow_sign_in_need(s));
  BX_TRY(e.transfers.pump_attachment_transfers(s));
  e.wake.plan_wake(s);
  return std::move(o).finish();
}

}  // namespace bx::engine
