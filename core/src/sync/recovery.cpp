// The recovery of changes the server refused, from the sync screen: a dead
// operation is put back, copied into a new task or discarded in one store
// transaction with the request's receipt (a replayed request changes
// nothing again); a complete re-download is asked for; a list's older
// history is queued for the next session.
#include <functional>

#include "changes/scope.h"
#include "command/command.h"
#include "domain/commit.h"
#include "hlc/hlc.h"
#include "store/error.h"
#include "store/receipts.h"
#include "store/transaction.h"
#include "store/working_set.h"
#include "sync/dead_ops.h"
#include "sync/service.h"

namespace bx::sync {

namespace {

// What one resolution did: the id of a task it made, if any.
using Resolution = std::function<DeadOpResult<std::optional<std::string>>(store::WorkingSet&, bool record_ops,
                                                                          hlc::IdGen& ids, int64_t now)>;

DomainError dead_op_error(DeadOpError e) {
  switch (e.kind) {
    case DeadOpErrorKind::AlreadyHandled: return DomainError::not_found("That change was already handled.");
    case DeadOpErrorKind::LostAccess: return DomainError::invalid("That change can no longer be put back.");
    case DeadOpErrorKind::Changed: return DomainError::changed(std::move(e.text));
  }
  return DomainError::invalid("That change can no longer be put back.");
}

DomainError store_failure(const store::StoreError& e) { return store::store_error_to_domain(e); }

DeadOpResult<std::optional<std::string>> no_task(DeadOpResult<void> r) {
  if (!r) return err(std::move(r).error());
  return std::optional<std::string>();
}

struct Resolved {
  std::optional<std::string> created;
  bool replayed = false;  // answered from the request's receipt
};

// The resolution and everything it changed, the revisions and the receipt
// in one transaction; nothing when any step fails.
Result<Resolved, DomainError> commit_resolution(changes::Scope& s, const store::CommitWatch& watch,
                                                const std::string& request_id, const Resolution& resolve) {
  const int64_t now = s.clock.now_ms;
  auto g = s.store->lock();
  auto receipt = domain::lookup_request_receipt(*g, request_id, now);
  if (!receipt) return err(std::move(receipt).error());
  if (*receipt) return Resolved{std::move((*receipt)->created), true};

  auto loaded = store::load_working_set(g.conn(), g.tz());
  if (!loaded) return err(store_failure(loaded.error()));
  auto meta = store::load_sync_meta(g.conn());
  if (!meta) return err(store_failure(meta.error()));
  const bool record_ops = domain::logs_operations(meta->account_state);

  auto resolved = resolve(*loaded, record_ops, g.ids(), now);
  if (!resolved) return err(dead_op_error(std::move(resolved).error()));
  std::optional<std::string> created = std::move(*resolved);

  const bool loaded_fetch_again = loaded->fetch_again;
  auto flushed = store::flush_working_set(std::move(*loaded), record_ops, g.ids());
  if (!flushed) return err(store_failure(flushed.error()));
  std::vector<store::Statement> statements = std::move(flushed->statements);
  if (loaded_fetch_again && meta->account_state == store::AccountState::Synced && !meta->resync) {
    meta->resync = true;
    for (store::Statement& st : store::write_sync_meta(*meta)) statements.push_back(std::move(st));
  }
  statements.push_back(store::bump_revisions(true, hlc::hlc_text(g.ids().last)));
  statements.push_back(store::put_receipt(request_id, domain::receipt_result_text(created), now));
  statements.push_back(store::expire_receipts(now));
  if (watch) watch.before(g.conn());
  if (auto done = store::commit_statements(g.conn(), std::move(statements)); !done) {
    if (watch) watch.failed();
    return err(store_failure(done.error()));
  }
  if (watch) watch.after(g.conn(), flushed->rows);
  for (const std::string& t : flushed->tombstones) g->tombstones.note_tombstone(t);
  return Resolved{std::move(created), false};
}

Status resolve_dead_op(Service& sync, changes::Scope& s, const std::string& request_id, const Resolution& resolve) {
  auto resolved = commit_resolution(s, sync.commit_watch, request_id, resolve);
  if (!resolved) return err(std::move(resolved).error());
  s.outcome.created = std::move(resolved->created);
  if (resolved->replayed) return Ok{};  // a replayed request has no second effect
  changes::mark_reload(s.outcome);
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
  return sync.kick_sync(s, SyncReason::LocalChange);
}

// use_mine and send_anyway are one command under two names.
Status put_back(Service& sync, changes::Scope& s, const std::string& request_id, const std::string& op_id,
                bool confirmed) {
  return resolve_dead_op(sync, s, request_id, [&](store::WorkingSet& set, bool record_ops, hlc::IdGen& ids, int64_t) {
    if (has_lost_access(set.ops, op_id)) return no_task(err(DeadOpError{DeadOpErrorKind::LostAccess, {}}));
    return no_task(put_back_dead_op(set, op_id, confirmed, record_ops, ids));
  });
}

}  // namespace

Status Service::handle(changes::Scope& s, const cmd::UseMine& c) {
  return put_back(*this, s, c.request_id, c.op_id, c.confirmed);
}

Status Service::handle(changes::Scope& s, const cmd::SendAnyway& c) {
  return put_back(*this, s, c.request_id, c.op_id, c.confirmed);
}

Status Service::handle(changes::Scope& s, const cmd::CopyDeadToTasks& c) {
  return resolve_dead_op(*this, s, c.request_id, [&](store::WorkingSet& set, bool, hlc::IdGen& ids, int64_t now) {
    return copy_dead_to_task(set, c.op_id, [&](const std::string& title, const std::string& note) {
      return task_from_dead_op(ids, now, set, title, note);
    }, ids);
  });
}

Status Service::handle(changes::Scope& s, const cmd::DiscardDead& c) {
  return resolve_dead_op(*this, s, c.request_id, [&](store::WorkingSet& set, bool, hlc::IdGen&, int64_t) {
    return no_task(discard_dead_op(set, c.op_id));
  });
}

Status Service::handle(changes::Scope& s, const cmd::Redownload&) {
  {
    auto g = s.store->lock();
    auto meta = store::load_sync_meta(g.conn());
    if (!meta) return err(store_failure(meta.error()));
    if (meta->account_state != store::AccountState::Synced) return Ok{};
    meta->resync = true;
    meta->older.reset();  // the older tier starts over after the full snapshot
    if (auto done = store::commit_statements(g.conn(), store::write_sync_meta(*meta)); !done)
      return err(store_failure(done.error()));
  }
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
  return kick_sync(s, SyncReason::Redownload);
}

Status Service::handle(changes::Scope& s, const cmd::LoadOlder& c) { return queue_load_older(s, c.list_id); }

}  // namespace bx::sync
