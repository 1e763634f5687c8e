// The context of one data command: the locked store state (connection,
// time-zone name, identifier generator, tombstone watch), the command's
// clock, and what the command has read of the sync metadata. Handlers get
// it by reference and never write the store through it: their changes go
// into the command's DomainOutcome, which the commit writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "days/zone_offsets.h"
#include "base/error.h"
#include "store/handle.h"
#include "store/sync_meta.h"

namespace bx::domain {

// The time facts of one command, built by the engine from its clock.
struct CommandClock {
  std::string today;        // the local day, YYYY-MM-DD
  days::ZoneOffsets zones;  // for quick add's wall times
  int64_t now = 0;          // ms since the Unix epoch (UTC)
};

class EdgeWatch;

class DomainCtx {
 public:
  DomainCtx(store::StoreState& state, const CommandClock& clock, EdgeWatch* edges = nullptr)
      : state(state), clock(clock), edges(edges) {}

  store::StoreState& state;
  const CommandClock& clock;
  // The edge positions known from earlier commands, if the caller keeps them.
  EdgeWatch* edges;

  store::Connection& conn() { return state.conn; }
  hlc::IdGen& ids() { return state.ids; }

  // The sync metadata as committed. Nothing a command does changes it, so
  // it is read once per command; every check of the command sees the
  // streams as the last commit left them.
  Result<const store::SyncMeta*, DomainError> sync_meta();
  // The streams of the sync metadata when the command read it; never reads.
  std::optional<store::StreamMap<store::SyncStream>> streams_read() const {
    if (!meta_) return std::nullopt;
    return meta_->streams;
  }

 private:
  std::optional<store::SyncMeta> meta_;
};

}  // namespace bx::domain
