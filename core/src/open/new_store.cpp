/*
 * Turns an older project and its sync state into one ordered list of statements and runs none of
 * them. The order matters: schema and header row at the oldest version, the ladder that alters
 * them, and only then content in the current layout. The rows come from project_entity_rows, which
 * may fail for want of an ordering key, so that call is made before any statement is built. The
 * sync state is taken by value and emptied piece by piece as its outbox, metadata and snapshot are
 * moved into the statements.
 */
#include "open/new_store.h"

#include <iterator>

#include "json/writer.h"
#include "legacy/diff/diff.h"
#include "legacy/project/rows.h"
#include "store/codec.h"
#include "store/key_values.h"
#include "store/migrations.h"
#include "store/oplog.h"
#include "store/remote_change.h"
#include "store/schema.h"
#include "store/sync_meta.h"

namespace bx::open {

namespace {

using store::Statement;

// The row as it is stored: the kind's default fields under its own, and the
// versions the older client knew for it, without clock stamps.
Statement row_upsert(store::Row row, const legacy::LegacySyncState& state, std::string_view tz,
                     const std::string& key) {
  store::FieldMap fields = store::entity_extra_defaults(store::entity_kind_name(row.kind), tz);
  // Laid over the defaults, so a field the row has wins and one it lacks keeps its default.
  for (json::Member& m : row.fields.members()) fields.set(m.key, std::move(m.value));
  row.fields = std::move(fields);
  if (const store::RemoteVersions* known = state.versions.find(key))
    for (const auto& [field, version] : *known) row.fv[field] = store::FieldVersion{version, ""};
  return store::encode_row_upsert(row);
}

}  // namespace

store::StoreResult<std::vector<Statement>> write_new_store(const legacy::Project& project,
                                                           legacy::LegacySyncState state,
                                                           const StoreSeed& seed) {
  legacy::ProjectContext ctx;
  ctx.label_names = state.label_names;
  ctx.member_ids = state.member_ids;
  // Looks positions up in the shadow, so rows the server knows can keep its ordering keys.
  ctx.position_lookup = legacy::shadow_position_lookup(state.shadow);
  const position::PositionLookup no_position = [](std::string_view) { return std::optional<std::string>(); };
  auto built = legacy::project_entity_rows(project, ctx, *seed.ids, no_position);
  if (!built) return err(store::StoreError::position(std::move(built).error()));

  std::vector<Statement> out = store::create_schema();
  out.push_back(store::create_sync_meta(store::kOldestStorageVersion, seed.db_uuid));
  store::append_statements(out, store::migration_statements(store::kOldestStorageVersion));

  for (const auto& [key, row] : built->rows) out.push_back(row_upsert(row, state, seed.tz, key));
  for (const json::Member& m : built->settings.as_object()) out.push_back(store::put_setting(m.key, m.value));
  for (const json::Member& m : built->device.as_object()) out.push_back(store::put_device_value(m.key, m.value));

  for (legacy::LegacyOutboxOp& e : state.outbox) {
    const auto kind = store::op_kind_from_name(e.kind);
    if (!kind) continue;  // names no operation kind: dropped
    store::Op op;
    op.op_id = std::move(e.op_id);
    op.entity = std::move(e.entity);
    op.entity_id = std::move(e.entity_id);
    op.kind = *kind;
    op.fields = std::move(e.fields);
    op.base = std::move(e.base_versions);
    // Each carried operation is written as in flight, with its old op id and base versions.
    op.state = store::OpState::Inflight;
    out.push_back(store::insert_op(op));
  }

  store::SyncMeta meta = std::move(state.meta);
  meta.snapshot.reset();
  if (state.snapshot) {
    // Snapshot rows go to a staging table of their own; the metadata keeps just the token, the
    // resume point and the cursors.
    for (const store::SnapshotRow& r : state.snapshot->rows) out.push_back(store::stage_snapshot_row(r));
    meta.snapshot = store::Snapshot{std::move(state.snapshot->token), std::move(state.snapshot->after),
                                    std::move(state.snapshot->cursors), std::nullopt};
  }
  meta.older.reset();
  meta.history.clear();
  store::append_statements(out, store::write_sync_meta(meta));
  out.push_back(store::bump_revisions(false, ""));
  return out;
}

}  // namespace bx::open
