// SyncSession: one sync run, polled on the engine thread. At its start it
// loads the sync metadata and decides by the account state whether the
// flow runs; a flow that fails has its error recorded in the metadata
// (last_error, and the reauth_required state or the upgrade flag) so that
// the sync view can show it, and the session ends with a SyncOutcome whose
// retry_after and error feed the scheduler's back-off. After a store
// failure ("storage: ..."), whose step may have left the session's metadata
// ahead of the store, the error alone is recorded onto what is stored.
//
// Other writers (sharing, the account flows, the recovery commands) store
// the metadata while the session's requests are out. So that the session's
// next commit does not undo them, the session notes what is stored when its
// flow starts to wait, and before the flow goes on takes every field it has
// not changed since from what is stored then: its commits store the fields
// it changed and keep the others' changes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "net/http_request.h"
#include "sync/flow.h"

namespace bx::sync {

struct SyncOutcome {
  std::optional<uint64_t> retry_after;  // seconds the server asked to wait
  std::optional<std::string> error;
  SyncCounters counters;
  bool ok = false;  // completed, or had nothing to do
  bool data_changed = false;
};

class SyncSession {
 public:
  SyncSession(SessionInputs inputs, FlowFactory make_flow);
  SyncSession(const SyncSession&) = delete;
  SyncSession& operator=(const SyncSession&) = delete;

  // Runs until the flow waits (none) or the session ends.
  std::optional<SyncOutcome> poll();

  ExchangeSlot& slot() const { return *inputs_.slot; }

 private:
  std::optional<SyncOutcome> start();
  // Polls the flow; when it waits, notes the stored metadata.
  std::optional<SyncOutcome> run_flow();
  SyncOutcome finish_ok() const;
  SyncOutcome finish_failed(SyncError e);

  SessionInputs inputs_;
  FlowFactory make_flow_;
  store::SyncMeta meta_;
  std::optional<store::SyncMeta> seen_;  // stored when the flow last started to wait; none when unread
  SyncCounters counters_;
  SnapshotBudget snapshots_;
  std::unique_ptr<Flow> flow_;
};

// What one poll of a session gives the engine: the request it waits for,
// or how it ended.
struct Waiting {
  net::HttpRequest request;
};
using SessionPoll = std::variant<Waiting, SyncOutcome>;

// Polls the held session once; a finished session is dropped, and so is one
// that waits without having asked for anything (ended with "internal").
SessionPoll poll_sync_session(std::unique_ptr<SyncSession>& session);

// Puts the answer into the session's slot (replacing one not read yet) and
// polls it.
SessionPoll deliver_flow_answer(std::unique_ptr<SyncSession>& session, net::HttpResult answer);

}  // namespace bx::sync
