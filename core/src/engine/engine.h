// Engine: the in-memory state of an open engine. Opening builds it; the
// engine thread holds it; every request handler locks `mutex` for its whole
// run and works on the members in place. What must survive a restart lives in
// the store, not here.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/edge_watch.h"
#include "json/read.h"
#include "read/snapshot_cache.h"
#include "protocol/outcome/effect.h"
#include "protocol/request/zone_transition.h"
#include "store/handle.h"

namespace bx::engine {

struct Clock {
  int64_t now_ms = 0;          // ms since the Unix epoch (UTC)
  int32_t utc_offset_min = 0;  // local day = floor((now + offset * 60000) / 86400000)
  std::string locale;
  std::vector<ZoneTransition> zone_transitions;  // only those later than now
};

// Wake planning: what was last handed to the host, so that unchanged values
// are not sent again.
struct WakePlan {
  std::optional<int64_t> planned_sync_wake;
  std::optional<int64_t> last_wake_at;
  std::optional<std::vector<Reminder>> reminders_sent;
  std::optional<TodayView> widget_sent;
  std::optional<uint32_t> badge_sent;
  std::optional<uint32_t> reminder_cap = 60;
};

// Sync scheduling: only what the engine core reads itself so far.
struct SyncScheduler {
  bool in_foreground = false;
};

struct ImportPoll {
  std::optional<int64_t> import_poll_at;
  uint64_t refresh_asked = 0;
  uint64_t refresh_answered = 0;
  bool poll_fired = false;
  bool reload_pending = false;
  bool held = false;
  bool import_sign_in_seen = false;
};

struct Sharing {
  std::optional<std::string> awaited_list_id;
  bool joining = false;
  std::optional<int64_t> join_deadline;
  std::optional<uint64_t> join_session;
  std::optional<std::string> last_joined_list_id;
  std::optional<std::string> share_error;
};

// A browser sign-in in progress, kept across a restart in `pending_sign_in`.
struct OAuth {
  std::string provider;
  std::string state;
  std::string verifier;  // PKCE verifier: never logged or shown
  std::string platform;
  bool step_up = false;
  bool operator==(const OAuth&) const = default;
};
const json::StructDef& json_def(OAuth*);

struct AccountFlows {
  std::optional<std::string> pending_challenge;
  std::optional<OAuth> pending_oauth;
};

struct Transfers {
  std::optional<int64_t> retry_wake;
  std::optional<std::string> blob_dir;
  bool blobs_swept = false;
};

struct Engine {
  std::mutex mutex;
  Clock clock;
  store::SharedStore store;
  std::string web_origin;
  SyncScheduler sync;
  WakePlan wake;
  ImportPoll import_poll;
  Sharing sharing;
  Transfers transfers;
  AccountFlows account;
  // The lowest and highest ordering keys under each parent, remembered across
  // commands so that placing a row at an end of a long list reads nothing.
  domain::EdgeWatch edges;
  // The last screen snapshot, kept until the store or the local day changes.
  read::SnapshotCache snapshots;
};

}  // namespace bx::engine
