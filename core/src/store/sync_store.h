// SyncStore: everything the sync engine does to the store, as fifteen
// operations over the engine's store handle; the engine never touches SQLite
// itself. Each operation takes the handle's lock for its run (the applier of
// answers takes it itself), and every one that writes ends in one
// transaction that also stores the caller's SyncMeta (commit_with_meta), so
// the store and the sync state never disagree after a commit. Failures come
// back as texts: a StoreError's display text, or SQLite's message alone
// where stated.
//
// Applying an answer belongs to the sync engine (it settles push results
// and merges remote rows, sync/apply_page.h); the store hands it in as an
// AnswerApplier, which slots 5 and 8 call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/apply_outcome.h"
#include "store/commit_watch.h"
#include "store/device_keys.h"
#include "store/handle.h"
#include "store/meta_commit.h"
#include "store/oplog.h"
#include "store/remote_change.h"
#include "store/statement.h"
#include "store/sync_meta.h"

namespace bx::store {

// Device value: keys of the rows a full snapshot lacked and kept only for the
// older rows (old completed tasks and what hangs on them, and tasks whose
// completion this device changed meanwhile), struck off as pages bring
// them; those left once the older rows are all in are gone on the server,
// and are deleted here as the snapshot would have. Until they are in, the
// operations on these rows wait (store_load_push): one that reopened a task
// completed long ago would take it out of the older rows, and the task with
// what hangs on it would be in no download at all.
inline constexpr std::string_view kKeptRowsKey = device_key("sync.kept");

// The rows a snapshot covers, for the sweep of what it no longer holds: the
// whole account, or with `lists` only the streams of those lists.
struct SnapshotScope {
  std::set<std::string, std::less<>> keys;      // "{entity}:{id}"; "home_order" rows as "home"
  std::set<std::string, std::less<>> link_ids;  // ids of the staged links
  std::optional<int64_t> cutoff;                // ms; older completed tasks are not in the snapshot
  std::optional<std::set<std::string, std::less<>>> lists;
};

// A pushed operation with the result object the server (or the round, for
// an operation it settles itself) gave it.
using PushedResult = std::pair<Op, json::Value>;

// One answer as the applier takes it.
struct AnswerBatch {
  std::vector<PushedResult> results;  // settled before the changes are merged
  std::vector<RemoteChange> changes;  // in server order
  std::string now_stamp;              // the server's clock text; empty when none
  int64_t now = 0;                    // ms; stands in for missing change times
  bool older_rows = false;            // a page of older rows applied directly
};

// Applies the batch under the handle's lock and commits it with the meta,
// the extra statements running in the same transaction; nothing is written
// when it fails.
using AnswerApplier = std::function<TextResult<ApplyOutcome>(StoreHandle&, SyncMeta&, AnswerBatch,
                                                             std::optional<SnapshotScope>, std::vector<Statement>)>;

// Old id to new id.
using IdMap = std::map<std::string, std::string, std::less<>>;
// The new id when the map has one, else the id itself.
std::string map_id(const IdMap& map, std::string_view id);

inline std::string store_error_text(const StoreError& e) { return fmt_store_error(e); }

struct PushLoad {
  std::vector<Op> ops;  // what a push sends now (read_push_batch)
  SyncMeta meta;
  // Operations left out of `ops` while a download that may bring their
  // rows is due (the older rows, the rest of a snapshot): the first that
  // waits for an uploaded value's version (store/uploaded_values.h), or acts
  // on a row kept for the older rows, and all after it, so that the log
  // keeps its order.
  size_t waiting = 0;
};

// The slots, in their order.
TextResult<PushLoad> store_load_push(StoreHandle& h);
TextResult<void> store_save_meta(StoreHandle& h, const SyncMeta& meta);
// Marks the operations in flight.
TextResult<void> store_mark_sent(StoreHandle& h, const SyncMeta& meta, std::span<const std::string> op_ids);
// Renames (old, new) pairs; with `requeue`, operations still in flight under
// their new ids become pending again.
TextResult<void> store_rename_ops(StoreHandle& h, const SyncMeta& meta,
                                  std::span<const std::pair<std::string, std::string>> renames, bool requeue);
TextResult<ApplyOutcome> store_apply_answer(StoreHandle& h, const AnswerApplier& apply, SyncMeta& meta,
                                            AnswerBatch answer);
TextResult<void> store_clear_stage(StoreHandle& h, const SyncMeta& meta);
// Appends one page of snapshot rows to the stage, in order.
TextResult<void> store_stage_rows(StoreHandle& h, const SyncMeta& meta, std::span<const SnapshotRow> rows);
// Applies and empties the stage in one transaction. First changes `meta`:
// synced when `mark_synced`; the snapshot is taken out and its cursors
// become both cursors and acked (replacing them all when `full`, else key by
// key). The apply sweeps what the snapshot does not cover: with `full` of the
// whole account, else of the lists whose streams it holds.
TextResult<ApplyOutcome> store_apply_stage(StoreHandle& h, const AnswerApplier& apply, SyncMeta& meta, bool full,
                                           int64_t cutoff, bool mark_synced, int64_t now);
// After an upload: every row, operation, "sorts" item and collapsed id under
// its new id, and the listed lists under their new titles. The operations
// recorded while the upload was out were made on the uploaded values, whose
// versions only a download brings: each field they write that `uploaded`
// (the upload's rows) carries is held on its row at the sent value with
// version 0, for that download to tell whether the server still has it
// (sync/uploaded_edits.h). So is every field of a row the first download
// leaves out (a task completed long ago, with what hangs on it), for the
// edits made on it before the older rows bring it.
TextResult<void> store_remap_ids(StoreHandle& h, const SyncMeta& meta, const IdMap& ids,
                                 std::span<const std::pair<std::string, std::string>> titles,
                                 std::span<const WireRow> uploaded);
// While synced: records home entries the server has never had and synced
// settings it has no row for. True when it committed anything.
TextResult<bool> store_publish_extras(StoreHandle& h, const SyncMeta& meta);
std::string store_time_zone(StoreHandle& h);
TextResult<bool> store_has_local_rows(StoreHandle& h);
TextResult<ApplyOutcome> store_purge_list(StoreHandle& h, SyncMeta& meta, std::span<const std::string> list_ids,
                                          int64_t now);
// Commits only when something was re-stamped or killed.
TextResult<void> store_restamp_epoch(StoreHandle& h, const SyncMeta& meta);
// The stored metadata alone: what the session compares its own with around
// each request (sync/session.h).
TextResult<SyncMeta> store_load_meta(StoreHandle& h);

// Whether the store holds live data of its own: any live row of the synced
// kinds but links and home entries, the inbox list not counted. The error is
// SQLite's message. Runs on the caller's locked connection.
TextResult<bool> has_local_rows(Connection& c);

// The table of operations the sync engine holds for its run.
struct SyncStore {
  std::function<TextResult<PushLoad>()> load_push;
  std::function<TextResult<void>(const SyncMeta&)> save_meta;
  std::function<TextResult<void>(const SyncMeta&, std::span<const std::string>)> mark_sent;
  std::function<TextResult<void>(const SyncMeta&, std::span<const std::pair<std::string, std::string>>, bool)>
      rename_ops;
  std::function<TextResult<ApplyOutcome>(SyncMeta&, AnswerBatch)> apply_answer;
  std::function<TextResult<void>(const SyncMeta&)> clear_stage;
  std::function<TextResult<void>(const SyncMeta&, std::span<const SnapshotRow>)> stage_rows;
  std::function<TextResult<ApplyOutcome>(SyncMeta&, bool, int64_t, bool, int64_t)> apply_stage;
  std::function<TextResult<void>(const SyncMeta&, const IdMap&, std::span<const std::pair<std::string, std::string>>,
                                 std::span<const WireRow>)>
      remap_ids;
  std::function<TextResult<bool>(const SyncMeta&)> publish_extras;
  std::function<std::string()> time_zone;
  std::function<TextResult<bool>()> has_local_rows;
  std::function<TextResult<ApplyOutcome>(SyncMeta&, std::span<const std::string>, int64_t)> purge_list;
  std::function<TextResult<void>(const SyncMeta&)> restamp_epoch;
  std::function<TextResult<SyncMeta>()> load_meta;
};

// With a watch, every slot that commits rows it can name (the meta saves,
// marks and renames of operations, the stage, applying answers and the
// stage, re-stamping) is announced to it and reported with the rows it
// wrote; remapping ids, publishing extras and purging lists are not, and
// count as unknown commits.
SyncStore make_sync_store(SharedStore store, AnswerApplier apply, CommitWatch watch = {});

}  // namespace bx::store
