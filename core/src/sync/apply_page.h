// Applying one page of remote changes: the changes are routed by entity
// (home placements, synced settings and note conflicts have their own
// handlers; every other row goes to the field merge), rows the server
// reported gone are kept out of pages of older rows, a full snapshot turns
// what it no longer holds into deletes (what it keeps for the older rows,
// once those are in without it), and the pending operations of rows the
// server deleted are dropped (those sent and not answered wait for their
// answer, which may be a refusal to show). apply_remote_page does all of it
// over a working set of the store and commits it with the sync metadata in
// one transaction, or writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "store/apply_outcome.h"
#include "store/connection.h"
#include "store/device_keys.h"
#include "store/error.h"
#include "store/field_map.h"
#include "store/handle.h"
#include "store/remote_change.h"
#include "store/statement.h"
#include "store/sync_meta.h"
#include "store/sync_store.h"
#include "store/working_set.h"

namespace bx::sync {

// Device value: keys of the rows the server deleted while older rows are
// still being downloaded, so that an older page cannot bring them back.
inline constexpr std::string_view kGoneRowsKey = store::device_key("sync.gone");
using store::kKeptRowsKey;

// The page into the set. `older_rows` marks a page of older rows; `scope` a
// snapshot, of the whole account or of some lists' streams. The outcome's `changed` is set when a row change was
// applied, a home entry written, a synced setting changed, or the page held
// note conflicts. Fails only when a stored note conflict cannot be read.
store::StoreResult<store::ApplyOutcome> apply_remote_rows(store::Connection& c, store::WorkingSet& set,
                                                          store::SyncMeta& meta,
                                                          std::vector<store::RemoteChange> changes, int64_t now,
                                                          bool older_rows,
                                                          const std::optional<store::SnapshotScope>& scope);

// The texts of "sync.gone"; empty when it is absent or no array.
std::set<std::string> read_gone_rows(const store::FieldMap& device);
// Drops the changes of gone rows and of rows under a gone task, list or group.
std::vector<store::RemoteChange> skip_gone_changes(std::vector<store::RemoteChange> changes,
                                                   const std::set<std::string>& gone);
// Takes the server's home positions that are newer and not being moved here
// (one that is waits under "~held" for the move's settlement); a new entry
// only for a live list or group. A placement whose list or group is not
// stored yet waits in the meta's parked list, tried again before the
// placements of each later page, until it arrives or its tries run out.
// True when one was written.
bool apply_home_placement(store::WorkingSet& set, store::SyncMeta& meta,
                          std::span<const store::RemoteChange> changes, int64_t now);
// The writes of the server's note conflicts (each stored against its step
// or task, unresolved unless the server says it is resolved).
store::StoreResult<std::vector<store::Statement>> apply_note_conflict(store::Connection& c,
                                                                      std::span<const store::RemoteChange> changes);

// The AnswerApplier of the sync store: under the handle's lock, the push
// results are settled (sync/settle.h) and then the page (the values the
// settlement gave back first, the meta's parked changes, and the snapshot
// sweep when a scope is given) is merged into the same working set and
// committed together with the extra statements, the stored clock (observed
// past the page's and the results' stamps), the tombstone purge and the
// meta: a settled operation leaves the log only with that commit. Local changes the merge made are logged once
// the account uploads.
// Nothing is stored on failure, and `meta` is then left as it was.
store::TextResult<store::ApplyOutcome> apply_remote_page(store::StoreHandle& h, store::SyncMeta& meta,
                                                         store::AnswerBatch batch,
                                                         std::optional<store::SnapshotScope> scope,
                                                         std::vector<store::Statement> extra);

}  // namespace bx::sync
