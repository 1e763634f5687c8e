// The three moments that change what the local database means for an
// account: bringing the local data into an account (prepare the upload),
// leaving the account but keeping the data (detach), and discarding the data
// (reset to a fresh, empty dataset). Each holds the store lock from its
// first read to its one commit (commit_with_meta), so a failure leaves the
// store as it was.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ids/id_source.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/handle.h"
#include "store/key_values.h"
#include "store/meta_commit.h"
#include "store/row.h"
#include "store/statement.h"
#include "store/sync_meta.h"

namespace bx::store {

using IdSet = std::set<std::string, std::less<>>;

// ---- Preparing the upload

// Gathers every live row the account may take into the meta's Upload (a new
// upload id, the expected server state of the account counts or "empty",
// the trimmed name or "Device"), moves the meta to uploading, and clears the
// operation log, "sync.settings" and every field version. Rows under lists
// others own (the streams where the user edits or views) stay out. `meta` is
// changed in memory before the commit; after a failure it must be dropped.
TextResult<void> reset_for_upload(StoreHandle& h, SyncMeta& meta, std::string_view name);

// The kinds an upload sends: groups, lists, labels, tasks, steps, task
// labels, Today entries and attachments.
bool is_upload_kind(EntityKind kind);

// One step over the loaded rows from `pos`: the next row to upload as a
// WireRow, or none at the end. Only live groups, lists, labels, tasks,
// steps, task labels, Today entries and attachments go, with their column
// fields (a task without its question fields, an attachment without null
// fields), a list's "theme" and a task's "start_date" from their extras.
std::optional<WireRow> next_upload_row(const std::vector<std::pair<std::string, Row>>& rows, size_t& pos,
                                       const IdSet& not_owned_lists, const IdSet& excluded_tasks);

// ---- Detaching

// Leaves the account but keeps the data: lists others own are purged, the
// user's personal overlays on owned lists are folded into the shared rows,
// and every trace of the account (operation log, stage, note conflicts,
// cached members, synced settings, attachment upload states, field
// versions) is cleared under the default SyncMeta, which is returned.
TextResult<SyncMeta> detach_from_account(StoreHandle& h);

// The purge of the lists the user does not own, then the folding of each
// owned list's personal rows into its tasks and list, then the clearing of
// the personal tables, access epochs, assignees and questions.
StoreResult<std::vector<Statement>> materialize_personal(Connection& c, SyncMeta meta, ids::IdSource& ids);

// ---- Resetting to an empty dataset

// The rows and defaults of a fresh, empty dataset.
struct FreshDataset {
  std::vector<Row> rows;
  FieldMap settings;  // default settings, in order
  FieldMap device;    // default device values, in order
};
// Makes one with new ids; fails with StoreError Position when no ordering
// key can be made. The import code builds it (open/fresh_dataset.h).
using FreshDatasetMaker = std::function<StoreResult<FreshDataset>(ids::IdSource&)>;

// Kept by a wipe when it holds a value, as are the device values the device
// key table marks so (store/device_keys.h).
inline constexpr std::string_view kKeptSettingIds[] = {"import_card_dismissed"};

// Empties every data table (keeping the listed settings and device values),
// then writes the fresh dataset: its rows, and each default setting or device
// value that held no value before the wipe.
StoreResult<std::vector<Statement>> wipe_local_data(const FreshDatasetMaker& fresh, ids::IdSource& ids,
                                                    std::string_view tz, const FieldMap& settings,
                                                    const FieldMap& device);

// The wipe and the default SyncMeta in one commit; returns that meta.
TextResult<SyncMeta> reset_local_store(StoreHandle& h, const FreshDatasetMaker& fresh);

}  // namespace bx::store
