// The flow: the body of a sync session, a resumable computation the session
// polls. Each poll runs it until it waits for an answer (its request left
// in the exchange slot) or ends, with success or a SyncError. It reads and
// changes the session's sync metadata in place.
//
// sync_flow is the flow every session runs (sync/flow.cpp): it walks
// the account from wherever it stands to the steady state (first upload,
// its acknowledgement, the replica, the first snapshot or the rest of an
// interrupted one) and then runs the push and pull rounds, a requested
// re-download, the publication of local extras, the older history, and
// records the success. Its steps are coroutines (sync/step.h). Tests hand
// the scheduler flows of their own.
//
// A session may be dropped at any await (sign-out, close, a failed
// request), so every step commits what it has, with the sync metadata,
// before it awaits the next request, and the next session goes on from the
// stored state: the upload's id rewrite moves the account to bootstrapping
// with the upload id still to acknowledge; each snapshot page is staged with
// the next page's position, and the stage is applied only whole; an answer's
// settled results, merged changes and new cursors go in one transaction;
// operations are marked in flight before they are sent and leave the log only
// with the commit of their result, so an interrupted push is sent again (the
// server answers a repeated op id as it did the first time, with the
// versions it wrote then) and the pull resumes from the stored cursors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/sync_meta.h"
#include "store/sync_store.h"
#include "sync/exchange_slot.h"
#include "sync/reason.h"
#include "sync/sync_error.h"

namespace bx::sync {

// Fixed when the scheduler starts the session.
struct SessionInputs {
  std::optional<std::string> older_list_id;  // an older-history load to run
  bool may_authorise = true;                 // the network state is not blocked
  SyncReason reason = SyncReason::Explicit;
  store::SyncStore store;  // everything the session does to the store
  SlotHandle slot;
  int64_t now = 0;  // the kick's time
};

// What a run did; the scheduler reads data_changed.
struct SyncCounters {
  uint64_t pulled = 0;        // changes pulled
  uint64_t accepted = 0;      // pushes accepted
  uint64_t changed_rows = 0;  // rows the applies changed
  bool data_changed = false;  // rows that views show changed
  bool operator==(const SyncCounters&) const = default;
};

// What the session's downloads learnt of the server's snapshots. A page
// answer that says the server does not know its snapshot drops it, and a
// new one is asked for once per session: once the server refused a second,
// no download of the session asks for another (`refused` is that answer's
// error), so that a server refusing every token cannot loop the engine.
struct SnapshotBudget {
  uint32_t unknown = 0;              // snapshots the server said it did not know
  std::optional<SyncError> refused;  // set by the second of them
  bool gone = false;                 // the last download failed: its snapshot was gone
};

// What a flow works on; the session owns all of it and outlives the flow.
struct FlowContext {
  const SessionInputs& inputs;
  store::SyncMeta& meta;
  SyncCounters& counters;
  SnapshotBudget& snapshots;
};

// None while waiting.
using FlowPoll = std::optional<Result<void, SyncError>>;

class Flow {
 public:
  virtual ~Flow() = default;
  virtual FlowPoll poll() = 0;
};

using FlowFactory = std::function<std::unique_ptr<Flow>(FlowContext)>;

std::unique_ptr<Flow> sync_flow(FlowContext cx);

// What an apply (or a purge) did, into the counters: `pulled` changes
// pulled, its changed rows and `data_changed`; its two task lists are
// posted to the engine.
void count_apply(FlowContext cx, const store::ApplyOutcome& applied, uint64_t pulled);

}  // namespace bx::sync
