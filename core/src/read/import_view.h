// The import view: the phase of an import from another service, its
// progress, the preview to confirm, the report, an error, and once it is
// done, tasks worth planning today, the imported lists and suggested groups.
// Built from the snapshot, the stored import record and the sync streams;
// the server's job object is read leniently (a count of the wrong type is 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "protocol/model/import_export_model.h"
#include "read/snapshot.h"
#include "store/import_state.h"
#include "store/sync_meta.h"

namespace bx::read {

// A JSON integer within the unsigned 32-bit range; anything else is a
// reader error naming the value.
json::ReadResult<uint32_t> json_number_to_u32(const json::Value& v);

// A count member: an integer clamped to 32 bits; absent, negative, a float
// or another type count 0.
uint32_t import_count(const json::Value* v);

struct ImportCountsRead {
  model::ImportPreview counts;    // has_data in overwrite_warning
  bool object = false;            // the value was an object
};
ImportCountsRead read_import_counts(const json::Value& v);
std::optional<model::ImportCoverage> read_import_report(const json::Value& v);
std::vector<model::CodeCount> read_code_counts(const json::Value& v);

// The job's applied sequences have not all come back through the streams.
// Without streams, any applied sequence above 0 counts; with them, one
// above its stream's cursor, or one of at least 1 on a stream not held. The
// account's own stream has a cursor but no manifest entry: it is held too.
bool import_changes_syncing(const json::Value& job, const store::SyncMeta& meta);

// Open tasks not in today's plan that are overdue, due today, reminded today
// or starred, in that order of kinds; at most 30.
std::vector<std::pair<model::TodayPickKind, const TaskRow*>> import_today_picks(const ScreenSnapshot& s);

// Groups for lists without a group whose titles share a leading name.
std::vector<model::GroupSuggestion> import_group_suggestions(const std::vector<model::ImportListItem>& lists);

model::Import build_import_card(const ScreenSnapshot& s, bool import_on, bool signed_in,
                                const std::optional<store::ImportState>& state,
                                const store::SyncMeta& meta, int64_t now_ms);

}  // namespace bx::read
