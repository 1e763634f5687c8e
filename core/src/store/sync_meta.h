// The sync metadata: everything the sync engine remembers between runs, kept
// in three places that load and store as one value, SyncMeta: the single
// sync_meta row (id 1), the device value "sync.engine" and the rows of
// sync_streams. The row also carries the store header (storage version,
// identity, clock text, revision counters), which only their own statements
// write.
//
// Writing never happens piecemeal: write_sync_meta returns the statements
// that store a whole SyncMeta, and the caller runs them in one transaction
// with its own. A writer that holds a SyncMeta while others commit (the sync
// session) takes their changes field by field before it writes
// (store/sync_meta_fields.h). Stored JSON that does not read is never an
// error: the field loads as absent, empty or false and the next write
// replaces it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"
#include "store/device_keys.h"
#include "store/error.h"
#include "protocol/model/settings_model.h"
#include "protocol/sharing/sharing_enums.h"
#include "store/statement.h"
#include "store/sync_records.h"

namespace bx::store {

// The account phase; stored as its text.
using bx::AccountState;

// Uploading, bootstrapping or synced: signed in, and the sync runs.
constexpr bool account_syncs(AccountState s) {
  return s == AccountState::Uploading || s == AccountState::Bootstrapping || s == AccountState::Synced;
}

// "anonymous", "confirm", "uploading", "bootstrapping", "synced",
// "reauth_required".
std::string_view account_state_name(AccountState s);
// Exact, case-sensitive; any other text gives Anonymous.
AccountState parse_account_state(std::string_view text);
// "unknown".
std::string_view default_platform();

// The device key of the engine state part of SyncMeta.
inline constexpr std::string_view kSyncEngineKey = device_key("sync.engine");

// The sharing record of the stream of one list; the stream id is the list id.
struct SyncStream {
  std::string list_id;
  std::optional<std::string> access_epoch;  // a stored stream always has one
  std::optional<std::string> format_epoch;
  bool shared = false;
  MemberRole role = MemberRole::Owner;
  bool operator==(const SyncStream&) const = default;
};

// Ordered by stream id, bytewise.
template <class V>
using StreamMap = std::map<std::string, V, std::less<>>;

struct SyncMeta {
  // The sync_meta columns.
  AccountState account_state = AccountState::Anonymous;
  std::optional<User> user;
  std::string platform{default_platform()};
  std::string provider;
  std::optional<AccountCounts> account;
  std::optional<int64_t> access_expires_at;  // ms since the epoch
  std::optional<std::string> replica_id;
  std::optional<std::string> ack_upload_id;
  std::optional<Upload> upload;
  std::optional<Snapshot> snapshot;
  int64_t rejected = 0;
  bool resync = false;
  std::vector<ParkedRow> parked;
  std::optional<ImportJob> import;
  std::optional<int64_t> last_sync_at;
  std::optional<std::string> last_error;
  int64_t server_skew_ms = 0;
  // The engine state, kept under "sync.engine".
  std::optional<OlderTier> older;
  SortedTexts history;  // the history download's paging marks by key
  bool upgrade_required = false;
  std::optional<std::string> pending_join_token;
  // Per stream, kept in sync_streams.
  StreamMap<int64_t> cursors;
  StreamMap<int64_t> acked;
  StreamMap<SyncStream> streams;
  StreamMap<int64_t> last_synced_at;  // ms

  bool operator==(const SyncMeta&) const = default;
};

// Every field at its default: anonymous, platform "unknown", the rest absent,
// zero, false or empty. A new store loads as this.
SyncMeta default_sync_meta();

// The columns of sync_meta that are not in SyncMeta.
struct StoreHeader {
  int64_t storage_version = 0;
  std::string db_uuid;
  int64_t local_rev = 0;
  int64_t write_rev = 0;
  std::string hlc_last;  // empty when none
  bool operator==(const StoreHeader&) const = default;
};

// Creates the row of a new store; an existing row is left alone. The other
// columns start at their defaults, which are the defaults of SyncMeta.
Statement create_sync_meta(int64_t storage_version, std::string db_uuid);

// The statements that store the whole value: the update of the 17 columns,
// the device value "sync.engine", "DELETE FROM sync_streams" and one insert
// per stream id found in cursors, acked, streams or last_synced_at, in
// ascending id order. Executes nothing.
std::vector<Statement> write_sync_meta(const SyncMeta& meta);

// The defaults when row 1 is missing. Fails only when SQLite does, or a
// plain (non-JSON) column holds a value of the wrong type.
StoreResult<SyncMeta> load_sync_meta(Connection& c);

// The fields of SyncMeta that the account request shows, read as
// load_sync_meta reads them but from one statement over row 1 alone: the
// request is asked often and needs none of the rest.
struct AccountSummary {
  AccountState account_state = AccountState::Anonymous;
  std::optional<User> user;
  std::string provider;
  std::optional<AccountCounts> account;
  std::optional<std::string> last_error;
};
StoreResult<AccountSummary> load_account_summary(Connection& c);

// "UPDATE sync_meta SET write_rev = write_rev + 1", with ", local_rev =
// local_rev + 1" when bump_local and ", hlc_last = ?" when the clock text is
// not empty, then " WHERE id = 1". One row by its key: no scan. A commit
// that changes live tasks must end with it: the task watch
// (wakes/task_watch.h) notices a commit it was not shown by write_rev alone.
Statement bump_revisions(bool bump_local, std::string_view hlc_text);

// The ids of the streams load_sync_meta gives in `streams`, read alone: the
// rest of the sync metadata may be large (an upload's rows).
StoreResult<std::vector<std::string>> load_stream_ids(Connection& c);

// True when the list's stream is stored and marked shared (its `shared`
// column read as an integer is not 0); false when it has no stream.
StoreResult<bool> stream_is_shared(Connection& c, std::string_view list_id);

// True when the table sync_meta exists and holds row 1.
StoreResult<bool> sync_meta_exists(Connection& c);
// None when the table or its row is missing.
StoreResult<std::optional<StoreHeader>> read_store_header(Connection& c);

}  // namespace bx::store
