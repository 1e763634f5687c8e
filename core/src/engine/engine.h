// Engine: an open engine, composed of the services that own their state.
// Opening builds it; the engine thread holds it; every request handler locks
// `mutex` for its whole run and hands each service a Scope (store, clock and
// the outcome being built) rather than the engine. What must survive a
// restart lives in the store, not here.
//
// The services are members in layer order, each holding the ones below it
// that it calls (the net queue, the sync scheduler); where a lower one needs
// a higher one, the engine hands it a function (account::SessionHooks). Work
// that steers several services at once is the engine's: the clock, the wake
// timer, a notification tap (engine/host_events.h) and the pump.
#pragma once

#include <mutex>

#include "account/flows.h"
#include "attachments/transfers.h"
#include "changes/scope.h"
#include "domain/edge_watch.h"
#include "engine/meta_watch.h"
#include "import/import_poll.h"
#include "net/queue.h"
#include "read/people_views.h"
#include "read/snapshot_cache.h"
#include "sharing/sharing.h"
#include "store/handle.h"
#include "sync/service.h"
#include "wakes/wake_plan.h"

namespace bx::engine {

using changes::Clock;

struct Engine {
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::mutex mutex;
  Clock clock;
  store::SharedStore store;
  net::Queue net;
  sync::Service sync{net};
  account::Flows account{net, sync};
  sharing::Sharing sharing{net, sync};
  attachments::Transfers transfers{net, sync};
  import::ImportPoll import_poll{net, sync};
  wakes::WakePlan wake;
  // The lowest and highest ordering keys under each parent, remembered across
  // commands so that placing a row at an end of a long list reads nothing.
  domain::EdgeWatch edges;
  // The last screen snapshot, kept until the local day changes or a write
  // it is not shown (read/snapshot_cache.h).
  read::SnapshotCache snapshots;
  // The views the sync sessions' commits changed by the rows they wrote,
  // until the pump hands them to the reply, and how many commits the
  // sessions told of (a commit untold changed what no one can name).
  std::vector<ViewKey> sync_views;
  uint64_t sync_commits_told = 0;
  // The sync metadata as the last request that may move it left it, to
  // name the views of what the next one moves (engine/meta_watch.h).
  std::optional<SeenMeta> seen_meta;
  // The secure origin of the service's web pages (the assistants' address).
  std::string web_origin{read::kDefaultWebOrigin};

  // What the services receive for one request.
  changes::Scope scope(changes::OutcomeBuilder& o) { return {store, clock, o}; }
};

}  // namespace bx::engine
