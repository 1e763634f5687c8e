#include "sync/session.h"

#include "store/sync_meta_fields.h"

namespace bx::sync {

namespace {

using store::AccountState;

SyncOutcome internal_failure() { return SyncOutcome{std::nullopt, "internal", {}, false, false}; }

bool is_storage_failure(const std::string& text) { return text.rfind("storage", 0) == 0; }

// A store failure leaves the session's metadata ahead of what was committed
// (a page position without its rows, a cursor without its changes): only
// the error goes onto the stored metadata. A failed read or save is
// ignored; the session's outcome still carries the error to the back-off.
void record_error_alone(const store::SyncStore& store, const std::string& text) {
  auto stored = store.load_push();
  if (!stored) return;
  stored->meta.last_error = text;
  (void)store.save_meta(stored->meta);
}

}  // namespace

SyncSession::SyncSession(SessionInputs inputs, FlowFactory make_flow)
    : inputs_(std::move(inputs)), make_flow_(std::move(make_flow)) {}

// A failed read of the stored metadata around a request leaves the
// session's copy as it is; the flow's own store operations report failures.
std::optional<SyncOutcome> SyncSession::poll() {
  if (!flow_) return start();
  if (seen_)
    if (auto stored = inputs_.store.load_meta()) store::take_stored_fields(meta_, *seen_, *stored);
  return run_flow();
}

std::optional<SyncOutcome> SyncSession::run_flow() {
  FlowPoll step = flow_->poll();
  if (!step) {
    auto stored = inputs_.store.load_meta();
    seen_ = stored ? std::optional<store::SyncMeta>(std::move(*stored)) : std::nullopt;
    return std::nullopt;
  }
  if (*step) return finish_ok();
  return finish_failed(std::move(*step).error());
}

std::optional<SyncOutcome> SyncSession::start() {
  // The operations loaded here are for the rounds; each loads its own.
  auto loaded = inputs_.store.load_push();
  if (!loaded) return finish_failed(storage_error_text(std::move(loaded).error()));
  meta_ = std::move(loaded->meta);
  switch (meta_.account_state) {
    case AccountState::Uploading:
    case AccountState::Bootstrapping:
    case AccountState::Synced:
      flow_ = make_flow_(FlowContext{inputs_, meta_, counters_, snapshots_});
      return run_flow();
    case AccountState::ReauthRequired:
      return SyncOutcome{std::nullopt, "reauth_required", counters_, false, false};
    default:
      return finish_ok();
  }
}

SyncOutcome SyncSession::finish_ok() const {
  return SyncOutcome{std::nullopt, std::nullopt, counters_, true, counters_.data_changed};
}

SyncOutcome SyncSession::finish_failed(SyncError e) {
  if (e.text == "reauth") {
    meta_.account_state = AccountState::ReauthRequired;
    e.text = "reauth_required";
  } else if (e.status == 409 && e.text == "client_upgrade_required") {
    meta_.upgrade_required = true;
  }
  meta_.last_error = e.text;
  if (is_storage_failure(e.text)) {
    record_error_alone(inputs_.store, e.text);
  } else {
    (void)inputs_.store.save_meta(meta_);  // a failed save is ignored
  }
  return SyncOutcome{e.retry_after, std::move(e.text), counters_, false, counters_.data_changed};
}

SessionPoll poll_sync_session(std::unique_ptr<SyncSession>& session) {
  if (!session) return internal_failure();
  std::optional<SyncOutcome> done = session->poll();
  if (done) {
    session.reset();
    return std::move(*done);
  }
  std::optional<net::HttpRequest> request = take_slot_request(session->slot());
  if (!request) {
    session.reset();
    return internal_failure();
  }
  return Waiting{std::move(*request)};
}

SessionPoll deliver_flow_answer(std::unique_ptr<SyncSession>& session, net::HttpResult answer) {
  if (session) put_slot_answer(session->slot(), std::move(answer));
  return poll_sync_session(session);
}

}  // namespace bx::sync
