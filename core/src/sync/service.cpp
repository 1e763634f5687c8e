/*
 * Decides when a sync session runs and carries it from its first request to its end. A kick either
 * starts a session, marks that another is wanted, or defers itself to the end of the back-off. A
 * started session is polled in a loop that sends its requests and feeds back answers that are
 * available at once; otherwise the loop returns and resumes when the answer arrives. The end of a
 * session chooses what follows: queued older lists, a repeated kick, a planned wake or the long
 * poll. The flags, deadlines and failure count on the service link these steps.
 */
#include "sync/service.h"

#include <algorithm>

#include "base/checked.h"
#include "changes/scope.h"
#include "command/command.h"
#include "store/delete_events.h"
#include "store/error.h"
#include "store/sync_meta.h"
#include "sync/apply_page.h"

namespace bx::sync {

namespace {

using store::AccountState;
using store::account_syncs;

}  // namespace

// The shift is limited to 20 so that a large failure count cannot shift the value out of range;
// the cap is reached at 9 failures anyway, as 1000 << 9 is 512000. A retry_after replaces the base
// only when it is at least as long.
int64_t backoff_delay_ms(uint32_t failures, std::optional<uint64_t> retry_after) {
  constexpr uint64_t kCap = 300000;
  const uint64_t base = uint64_t(1000) << std::min<uint32_t>(failures, 20);
  uint64_t delay = base;
  if (retry_after) {
    const uint64_t asked = *retry_after > kCap ? kCap : *retry_after * 1000;  // no overflow: capped below anyway
    if (asked >= base) delay = asked;
  }
  return int64_t(std::min(delay, kCap));
}

Status Service::kick_sync(changes::Scope& s, SyncReason reason) {
  if (!net.has_credentials()) return Ok{};  // a blocked session still runs: the session reports it
  AccountState state;
  {
    // The lock covers only this read and is released before a session is created and driven.
    auto guard = s.store->lock();
    auto meta = store::load_sync_meta(guard.conn());
    if (!meta) return err(store::store_error_to_domain(meta.error()));
    state = meta->account_state;
  }
  if (!account_syncs(state)) return Ok{};
  if (running) {
    again = true;
    return Ok{};
  }
  const int64_t now = s.clock.now_ms;
  std::optional<std::string> older;
  // A queued list skips the back-off test whatever the reason for the kick. One list is taken per
  // session; the rest wait for later ones.
  if (!older_queue.empty()) {
    older = std::move(older_queue.front());
    older_queue.erase(older_queue.begin());
  } else if (!ignores_backoff(reason) && now < backoff_until) {
    deferred_until = backoff_until;
    plan_sync_wake(s.outcome);
    return Ok{};
  }
  deferred_until.reset();
  cancel_poke(s.outcome);  // a long poll never runs beside a session
  // The slot is shared with the session, which lets the driving loop pick up what the session
  // posts while it runs.
  slot = std::make_shared<ExchangeSlot>();
  SessionInputs inputs{std::move(older), !net.blocked, reason, store::make_sync_store(s.store, apply_remote_page, commit_watch),
                       slot, now};
  ++session_seq;
  session = std::make_unique<SyncSession>(std::move(inputs), make_flow);
  running = true;
  return drive_sync_session(s, poll_sync_session(session));
}

// While a session runs, its successful end starts the one that takes this list, so no kick is
// needed here.
Status Service::queue_load_older(changes::Scope& s, const std::string& list_id) {
  if (std::find(older_queue.begin(), older_queue.end(), list_id) == older_queue.end())
    older_queue.push_back(list_id);
  if (running) return Ok{};
  return kick_sync(s, SyncReason::Explicit);
}

Status Service::drive_sync_session(changes::Scope& s, SessionPoll poll) {
  changes::OutcomeBuilder& o = s.outcome;
  const int64_t now = s.clock.now_ms;
  for (;;) {
    // Posted lists are read before the outcome is handled, because the end of the session drops
    // the slot along with anything posted in the last step.
    if (slot) {
      for (const TextLists& lists : take_posted_lists(*slot))
        if (!lists.first.empty() || !lists.second.empty()) o.replan_reminders = true;
    }
    if (auto* done = std::get_if<SyncOutcome>(&poll)) {
      // The finished session must be cleared before any kick below: with running still true,
      // kick_sync would only set again and start nothing.
      session.reset();
      slot.reset();
      running = false;
      o.sync_report = changes::SyncReport{session_seq, done->ok};
      changes::push_changed_view(o, ViewKey::of(ViewKind::Sync));
      if (done->data_changed) changes::mark_reload(o);
      const int64_t delay = retry_delay_ms(*done, now);
      // Older lists go before a repeated kick. The flag again stays set on this path, so that kick
      // is still honoured after a later session.
      if (done->ok && !older_queue.empty()) return kick_sync(s, SyncReason::Explicit);
      // A zero delay means success or one of the two account errors. After any other failure again
      // is left set and the next attempt waits for the planned wake.
      if (delay < 1) {
        const bool was_asked = again;
        again = false;
        if (was_asked) return kick_sync(s, SyncReason::Again);
      } else {
        deferred_until = sat_add(now, delay);
        plan_sync_wake(o);
      }
      if (done->ok) return build_poke_request(s);  // the long poll follows every successful session
      return Ok{};
    }
    net::HttpResults results =
        net.send_request(std::move(std::get<Waiting>(poll).request), net::purpose::Sync{}, now, o);
    auto first = std::find_if(results.begin(), results.end(),
                              [](const net::HttpResult& r) { return net::purpose_kind(r.purpose) == net::PurposeKind::Sync; });
    // A request that fails at once does have a result here, and the loop hands it to the session
    // without waiting for the host.
    if (first == results.end()) return Ok{};  // the answer comes later, through apply_sync_http_answer
    poll = deliver_flow_answer(session, std::move(*first));
  }
}

// Also updates the back-off state, so it is called once per finished session. The delay uses the
// count before it is raised, so the first failure waits 1000 ms and the second 2000.
int64_t Service::retry_delay_ms(const SyncOutcome& outcome, int64_t now) {
  if (outcome.ok || outcome.error == "account_state_changed" || outcome.error == "reauth_required") {
    backoff_until = 0;
    failures = 0;
    return 0;
  }
  const int64_t delay = backoff_delay_ms(failures, outcome.retry_after);
  // Stopping at the maximum keeps the count from wrapping to 0, which would bring the delay back
  // to one second.
  if (failures < UINT32_MAX) ++failures;
  backoff_until = sat_add(now, delay);
  return delay;
}

// Gives no time when sending is not possible, when nothing is held, or when the hold cannot be
// read.
std::optional<int64_t> Service::next_sync_due(changes::Scope& s, int64_t asked) {
  if (!may_send()) return std::nullopt;
  std::optional<int64_t> release;
  {
    auto guard = s.store->lock();
    auto r = store::next_hold_expiry(guard.conn());
    if (!r || !*r) return std::nullopt;
    release = **r;
  }
  // A running session covers a hold that has expired by the asked time. Otherwise the latest time
  // wins: asked 6000, release 5000 and back-off 9000 give 9000.
  if (asked < *release || !running) return std::max({asked, *release, backoff_until});
  return std::nullopt;
}

// Wakes already queued in this outcome are replaced, so the host is given a single time, the
// earlier of the two deadlines.
void Service::plan_sync_wake(changes::OutcomeBuilder& o) const {
  std::optional<int64_t> t = poke_rearm_at;
  if (deferred_until) t = poke_rearm_at && *poke_rearm_at <= *deferred_until ? poke_rearm_at : deferred_until;
  if (!t) return;
  std::erase_if(o.effects, [](const Effect& e) { return std::holds_alternative<effect::WakeAt>(e); });
  o.effects.push_back(effect::WakeAt{*t});
}

// When only the long poll is due, it is rebuilt without a session. A wake with no poll due kicks,
// even if no deadline has passed; kick_sync then applies the back-off itself.
Status Service::sync_on_wake(changes::Scope& s) {
  const int64_t now = s.clock.now_ms;
  const bool deferred_passed = deferred_until && now >= *deferred_until;
  if (deferred_passed) deferred_until.reset();  // a deadline still ahead is kept
  if (poke_rearm_at && now >= *poke_rearm_at) {
    poke_rearm_at.reset();
    if (deferred_passed) BX_TRY(kick_sync(s, SyncReason::Wake));
  } else {
    BX_TRY(kick_sync(s, SyncReason::Wake));
  }
  BX_TRY(build_poke_request(s));
  if (!running && !poke_sent_at) plan_sync_wake(s.outcome);
  return Ok{};
}

// Leaves older_queue, in_foreground and session_seq as they are, so later sessions continue the
// numbering.
void Service::cancel_session_requests(changes::OutcomeBuilder& o) {
  using K = net::PurposeKind;
  net.cancel_requests({K::Sync, K::Poke, K::Agents, K::Sharing}, o);
  session.reset();
  slot.reset();
  poke_sent_at.reset();
  deferred_until.reset();
  poke_rearm_at.reset();
  backoff_until = 0;
  failures = 0;
  poke_failures = 0;
  again = false;
  running = false;
  poke_400_seen = false;
}

Status Service::handle(changes::Scope& s, const cmd::Foreground&) {
  // Set before the kick, because a session that ends within it goes straight on to the long poll,
  // which is for the foreground only.
  in_foreground = true;
  BX_TRY(kick_sync(s, SyncReason::Foreground));
  return build_poke_request(s);
}

// Only the long poll stops; a running session and its deadlines are left alone.
Status Service::handle(changes::Scope& s, const cmd::Background&) {
  in_foreground = false;
  cancel_poke(s.outcome);
  return Ok{};
}

Status Service::handle(changes::Scope& s, const cmd::SyncNow&) { return kick_sync(s, SyncReason::Explicit); }
Status Service::handle(changes::Scope& s, const cmd::PushWake&) { return kick_sync(s, SyncReason::Push); }

}  // namespace bx::sync
