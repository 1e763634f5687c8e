#include "engine/pump.h"

#include "engine/pending.h"
#include "engine/wakes.h"

namespace bx::engine {

namespace {

using Status = Result<void, DomainError>;

// A share-link join waits until the joined list arrives with a sync, or
// fails when its deadline passes or the sync it waited for ended badly.
Status settle_pending_join(Engine& e, changes::OutcomeBuilder& o) {
  Sharing& s = e.sharing;
  if (!s.awaited_list_id) return Ok{};
  auto arrived = pending::joined_list_arrived(e, *s.awaited_list_id);
  if (!arrived) return err(std::move(arrived).error());
  if (*arrived) {
    s.last_joined_list_id = std::move(s.awaited_list_id);
    s.awaited_list_id.reset();
    s.join_deadline.reset();
    s.join_session.reset();
    s.joining = false;
    s.share_error.reset();
    changes::push_changed_view(o, ViewKey::of(ViewKind::JoinPreview));
    return Ok{};
  }
  if (!s.joining) return Ok{};
  bool failed = s.join_deadline && e.clock.now_ms >= *s.join_deadline;
  if (!failed && o.sync_report && !o.sync_report->ok && s.join_session)
    failed = o.sync_report->session >= *s.join_session;
  if (failed) {
    s.join_deadline.reset();
    s.joining = false;
    s.share_error = "sync_failed";
    changes::push_changed_view(o, ViewKey::of(ViewKind::JoinPreview));
  }
  return Ok{};
}

}  // namespace

Result<Outcome, DomainError> pump_background(Engine& e, changes::OutcomeBuilder o) {
  BX_TRY(settle_pending_join(e, o));
  BX_TRY(pending::sync_push_device(e, o));

  bool changed = o.local_data_changed;
  for (const ViewKey& k : o.changed) changed |= k.kind != ViewKind::Sync;
  BX_TRY(schedule_notifications(e, changed, o));

  auto needs = pending::import_needs_sign_in(e);
  if (!needs) return err(std::move(needs).error());
  if (*needs != e.import_poll.import_sign_in_seen) {
    e.import_poll.import_sign_in_seen = *needs;
    changes::push_changed_view(o, ViewKey::of(ViewKind::Import));
  }

  BX_TRY(pending::pump_attachment_transfers(e, o));
  plan_wake(e, o);
  return std::move(o).finish();
}

}  // namespace bx::engine
