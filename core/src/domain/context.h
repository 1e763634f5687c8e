// The context of one data command: the locked store state (connection,
// time-zone name, identifier generator, tombstone watch), the command's
// clock, and what the command has read of the sync metadata. Handlers get
// it by reference and never write the store through it: their changes go
// into the command's DomainOutcome, which the commit writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The ids of a task's live entries of a day, from what the caller keeps of
// that day's Today plan; none when it keeps no plan of the day that shows
// the store as it now is. The entries have no index by task, so a store
// read walks all of the day's.
using KnownTodayEntries = std::function<std::optional<std::vector<std::string>>(
    store::Connection& c, std::string_view day, std::string_view task_id)>;

class DomainCtx {
 public:
  DomainCtx(store::StoreState& state, const CommandClock& clock, EdgeWatch* edges = nullptr)
      : state(state), clock(clock), edges(edges) {}

  store::StoreState& state;
  const CommandClock& clock;
  // The edge positions known from earlier commands, if the caller keeps them.
  EdgeWatch* edges;
  // Today's entries by task, if the caller keeps them.
  const KnownTodayEntries* today_entries = nullptr;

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
