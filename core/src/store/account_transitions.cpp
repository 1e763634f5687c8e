/*
 * Turns loaded rows and sync metadata into ordered lists of SQL statements and hands each list,
 * together with a SyncMeta, to commit_with_meta. The functions that take a StoreHandle lock the
 * store, read what they need, build their list and commit once; the helpers they call hand
 * statements back for that commit. Order within a list matters, since later statements work on
 * what earlier ones leave: folds run before the overlay tables are emptied, and wipes run before
 * fresh rows go in. Upload and detach share the resetting of field versions, while detach and
 * reset both end with the default SyncMeta.
 */
#include "store/account_transitions.h"

#include <array>
#include <iterator>
#include <span>

#include "store/access_loss.h"
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/device_keys.h"
#include "store/entity_kinds.h"
#include "store/number_text.h"
#include "store/working_set.h"

namespace bx::store {

namespace {

// A kind missing from this list stays out of an upload altogether, because next_upload_row tests
// each row against it. Links and homes, for example, are skipped.
constexpr EntityKind kUploadKinds[] = {EntityKind::Group, EntityKind::List,      EntityKind::Label,
                                       EntityKind::Task,  EntityKind::Step,      EntityKind::TaskLabel,
                                       EntityKind::TodayEntry, EntityKind::Attachment};
// These are the columns that upload_fields leaves out of a task, and the same five that
// materialize_personal sets to NULL. A new question column has to be added in both places.
constexpr std::string_view kQuestionFields[] = {Field::ask_state, Field::ask_options, Field::ask_answer,
                                                Field::ask_answered_at, Field::ask_expires_at};

// "UPDATE {table} SET fv = '{}'" for every entity table in kind order.
std::vector<Statement> field_version_resets() {
  // The texts are built once, on the first call, and being static they outlive the statements made
  // from them. Indexing by size_t(k) requires the kinds' values to run from 0 without gaps.
  static const auto texts = [] {
    std::array<std::string, kEntityKinds.size()> all;
    for (EntityKind k : kEntityKinds) all[size_t(k)] = "UPDATE " + std::string(entity_table(k)) + " SET fv = '{}'";
    return all;
  }();
  std::vector<Statement> out;
  for (const std::string& sql : texts) out.push_back({SqlText::persistent(sql), {}});
  return out;
}

std::vector<Statement> entity_table_wipes() {
  static const auto texts = [] {
    std::array<std::string, kEntityKinds.size()> all;
    for (EntityKind k : kEntityKinds) all[size_t(k)] = "DELETE FROM " + std::string(entity_table(k));
    return all;
  }();
  std::vector<Statement> out;
  for (const std::string& sql : texts) out.push_back({SqlText::persistent(sql), {}});
  return out;
}

void append(std::vector<Statement>& out, std::vector<Statement> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Picks the fields by column name and kind. Keys that is_entity_column rejects are dropped, so
// purely local columns stay behind, while null values of kinds other than attachments are still
// sent as null.
FieldMap upload_fields(const Row& row) {
  FieldMap out;
  for (const json::Member& m : row.fields) {
    if (!is_entity_column(row.kind, m.key)) continue;
    if (row.kind == EntityKind::Task &&
        std::find(std::begin(kQuestionFields), std::end(kQuestionFields), m.key) != std::end(kQuestionFields))
      continue;
    if (row.kind == EntityKind::Attachment && m.value.is_null()) continue;
    out.set(m.key, m.value);
  }
  // Copies one value from the row's extras; a missing or null extra adds no field.
  auto from_extra = [&](std::string_view name) {
    if (const json::Value* v = row.extra.find(name); v && !v->is_null()) out.set(name, *v);
  };
  if (row.kind == EntityKind::List) from_extra(Field::theme);
  if (row.kind == EntityKind::Task) from_extra(Field::start_date);
  return out;
}

// 'a', 'b': the constant names as SQL literals, quotes doubled.
std::string quoted_list(std::span<const std::string_view> names) {
  // The names become part of the SQL text instead of bound parameters, so a quote inside one must
  // be doubled: o'k becomes 'o''k'. An empty span gives an empty string.
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += '\'';
    for (char ch : name) out += ch == '\'' ? "''" : std::string(1, ch);
    out += '\'';
  }
  return out;
}

// The device keys a wipe keeps, in the table's order.
std::vector<std::string_view> kept_device_keys() {
  std::vector<std::string_view> out;
  for (const DeviceKeyRow& r : kDeviceKeys)
    if (r.wipe == OnWipe::Keeps) out.push_back(r.key);
  return out;
}

// A missing key and a stored null both count as no value, while false, 0 and empty text count as
// held.
bool held_value(const FieldMap& before, std::string_view key) {
  const json::Value* v = before.find(key);
  return v && !v->is_null();
}

// The personal star and reminder of each task of an owned list, and the
// personal group and position of the list itself when it has a personal row.
constexpr const char* kFoldTaskPersonal =
    "UPDATE tasks SET\n"
    "  is_starred = COALESCE((SELECT tp.is_starred FROM task_personal tp\n"
    "    WHERE tp.task_id = tasks.id AND tp.deleted_at IS NULL), 0),\n"
    "  reminder_at = (SELECT tp.reminder_at FROM task_personal tp\n"
    "    WHERE tp.task_id = tasks.id AND tp.deleted_at IS NULL),\n"
    "  reminder_on = COALESCE((SELECT tp.reminder_on FROM task_personal tp\n"
    "    WHERE tp.task_id = tasks.id AND tp.deleted_at IS NULL), 0)\n"
    "WHERE list_id = ?";
// The EXISTS test protects lists without a live personal row, whose group_id would otherwise
// become NULL because that subquery has no COALESCE. With a live row, a null personal group does
// clear the group, but a null personal position keeps the list's own.
constexpr const char* kFoldListPersonal =
    "UPDATE lists SET\n"
    "  group_id = (SELECT lp.group_id FROM list_personal lp WHERE lp.list_id = lists.id AND lp.deleted_at IS NULL),\n"
    "  position = COALESCE((SELECT lp.position FROM list_personal lp\n"
    "    WHERE lp.list_id = lists.id AND lp.deleted_at IS NULL), position)\n"
    "WHERE id = ? AND EXISTS (SELECT 1 FROM list_personal lp WHERE lp.list_id = lists.id AND lp.deleted_at IS NULL)";

}  // namespace

bool is_upload_kind(EntityKind k) { return std::find(std::begin(kUploadKinds), std::end(kUploadKinds), k) != std::end(kUploadKinds); }

// ---- Preparing the upload

std::optional<WireRow> next_upload_row(const std::vector<std::pair<std::string, Row>>& rows, size_t& pos,
                                       const IdSet& not_owned_lists, const IdSet& excluded_tasks) {
  while (pos < rows.size()) {
    // The position moves on before the filters run, so a skipped row is not looked at again and a
    // returned row leaves `pos` just behind it.
    const Row& row = rows[pos++].second;
    if (row.deleted_at || !is_upload_kind(row.kind)) continue;
    if (row.kind == EntityKind::List && not_owned_lists.contains(row.id)) continue;
    if (row.kind == EntityKind::Task && excluded_tasks.contains(row.id)) continue;
    // Rows that name a task share its exclusion. If task v1 belongs to a list someone else owns, a
    // step whose task_id is v1 stays out too, though the step itself names no list.
    if (const auto task = json_str(row, Field::task_id); task && excluded_tasks.contains(*task)) continue;
    return WireRow{std::string(entity_kind_name(row.kind)), row.id, upload_fields(row)};
  }
  return std::nullopt;
}

TextResult<void> reset_for_upload(StoreHandle& h, SyncMeta& meta, std::string_view name) {
  StoreGuard g = h.lock();
  auto rows = load_all_entity_rows(g.conn());
  if (!rows) return err(fmt_store_error(rows.error()));

  // Only a stream with a role other than Owner marks a list as someone else's. A list without any
  // stream, such as one never synced, is therefore uploaded.
  IdSet not_owned;
  for (const auto& [list_id, stream] : meta.streams)
    if (stream.role != MemberRole::Owner) not_owned.insert(list_id);
  // This set must be complete before next_upload_row first runs, since rows that name a task are
  // checked against it wherever they stand in the order.
  IdSet excluded_tasks;
  for (const auto& [key, row] : *rows)
    if (row.kind == EntityKind::Task)
      if (const auto list = json_str(row, Field::list_id); list && not_owned.contains(*list))
        excluded_tasks.insert(row.id);

  Upload upload;
  size_t pos = 0;
  while (auto wire = next_upload_row(*rows, pos, not_owned, excluded_tasks)) upload.rows.push_back(std::move(*wire));
  upload.upload_id = g.ids().new_entity_id();
  upload.expected_state = meta.account ? meta.account->state : "empty";
  const std::string_view trimmed = trim_unicode_space(name);
  upload.name_suffix = trimmed.empty() ? "Device" : std::string(trimmed);
  meta.upload = std::move(upload);
  meta.account_state = AccountState::Uploading;

  // Clearing the log and the field versions shares a commit with the stored upload, so a failure
  // cannot leave the versions reset without an upload to go with them.
  std::vector<Statement> statements;
  statements.push_back({"DELETE FROM oplog", {}});
  statements.push_back({"DELETE FROM device WHERE key = 'sync.settings'", {}});
  append(statements, field_version_resets());
  return commit_with_meta(g.conn(), meta, std::move(statements));
}

// ---- Detaching

StoreResult<std::vector<Statement>> materialize_personal(Connection& c, SyncMeta meta, ids::IdSource& ids) {
  // Lists without a stream land in neither vector, so they are neither purged nor folded.
  std::vector<std::string> lost, owned;  // StreamMap keeps them in key order
  for (const auto& [list_id, stream] : meta.streams)
    (stream.role == MemberRole::Owner ? owned : lost).push_back(list_id);
  // The purge's statements go to the front of the list. `meta` was taken by value, so whatever the
  // purge does to it stays in this function.
  auto purged = purge_lost_list(c, meta, lost, ids, ids.id_source_now_ms());
  if (!purged) return err(std::move(purged).error());
  std::vector<Statement> out = std::move(purged->statements);
  for (const std::string& list_id : owned) {
    // The subqueries read the personal tables when the statement runs, so both folds must stand
    // before the deletes below. A task without a live personal row ends with is_starred 0 and no
    // reminder, even if its own row had a star.
    out.push_back({kFoldTaskPersonal, {SqlValue::text(list_id)}});
    out.push_back({kFoldListPersonal, {SqlValue::text(list_id)}});
  }
  // From here on the statements cover whole tables, not only owned lists. The WHERE clauses limit
  // the updates to rows that still hold something to clear.
  for (const char* sql : {
           "DELETE FROM task_personal",
           "DELETE FROM list_personal",
           "DELETE FROM list_notification_prefs",
           "UPDATE today_entries SET access_epoch = NULL WHERE access_epoch IS NOT NULL",
           "UPDATE task_labels SET access_epoch = NULL WHERE access_epoch IS NOT NULL",
           "UPDATE tasks SET assignee_user_id = NULL WHERE assignee_user_id IS NOT NULL",
           "UPDATE tasks SET ask_state = NULL, ask_options = NULL, ask_answer = NULL, ask_answered_at = NULL, "
           "ask_expires_at = NULL WHERE ask_state IS NOT NULL OR ask_options IS NOT NULL OR ask_answer IS NOT NULL "
           "OR ask_answered_at IS NOT NULL OR ask_expires_at IS NOT NULL",
       })
    out.push_back({SqlText::persistent(sql), {}});
  return out;
}

TextResult<SyncMeta> detach_from_account(StoreHandle& h) {
  StoreGuard g = h.lock();
  auto meta = load_sync_meta(g.conn());
  if (!meta) return err(fmt_store_error(meta.error()));
  auto statements = materialize_personal(g.conn(), std::move(*meta), g.ids());
  if (!statements) return err(fmt_store_error(statements.error()));
  // For attachments, 'uploaded' becomes 'local', which load_local_attachments picks up, while
  // 'remote' and NULL become 'missing'. NULL has to be rewritten because attachment_state_of reads
  // it as Remote when the digest is well formed. 'local' and 'blocked' stay as they are.
  for (const char* sql : {
           "DELETE FROM oplog",
           "DELETE FROM snapshot_stage",
           "DELETE FROM note_conflicts",
           "DELETE FROM list_members_cache",
           "DELETE FROM device WHERE key = 'sync.settings'",
           "UPDATE attachments SET state = CASE WHEN state = 'uploaded' THEN 'local' ELSE 'missing' END "
           "WHERE state IS NULL OR state IN ('remote', 'uploaded')",
       })
    statements->push_back({SqlText::persistent(sql), {}});
  append(*statements, field_version_resets());
  SyncMeta fresh = default_sync_meta();
  auto done = commit_with_meta(g.conn(), fresh, std::move(*statements));
  if (!done) return err(std::move(done).error());
  return fresh;
}

// ---- Resetting to an empty dataset

StoreResult<std::vector<Statement>> wipe_local_data(const FreshDatasetMaker& fresh, ids::IdSource& ids,
                                                    std::string_view tz, const FieldMap& settings,
                                                    const FieldMap& device) {
  // The dataset is made first, so a failing maker returns before any statement exists.
  auto data = fresh(ids);
  if (!data) return err(std::move(data).error());
  std::vector<Statement> out = entity_table_wipes();
  for (const char* sql : {"DELETE FROM oplog", "DELETE FROM snapshot_stage", "DELETE FROM note_conflicts",
                          "DELETE FROM sync_streams", "DELETE FROM request_receipts",
                          "DELETE FROM list_members_cache"})
    out.push_back({SqlText::persistent(sql), {}});
  // Both texts depend only on constant tables, so they are built once and reused by later calls.
  static const std::string keep_settings =
      "DELETE FROM settings WHERE id NOT IN (" + quoted_list(kKeptSettingIds) + ")";
  static const std::string keep_device =
      "DELETE FROM device WHERE key NOT IN (" + quoted_list(kept_device_keys()) + ")";
  out.push_back({SqlText::persistent(keep_settings), {}});
  out.push_back({SqlText::persistent(keep_device), {}});
  for (const Row& r : data->rows) {
    // The kind's defaults go in first and the row's own fields are set over them, so a label that
    // names no color still gets the default one.
    Row row = r;
    row.fields = entity_extra_defaults(entity_kind_name(row.kind), tz);
    for (const json::Member& m : r.fields) row.fields.set(m.key, m.value);
    out.push_back(encode_row_upsert(row));
  }
  // `settings` holds the values from before the wipe. A default is written only where there was
  // none: a setting stored as null is deleted and gets its default, while one stored as false is
  // deleted unless listed as kept, and no default replaces it.
  for (const json::Member& m : data->settings)
    if (!held_value(settings, m.key)) out.push_back(put_setting(m.key, m.value));
  for (const json::Member& m : data->device)
    if (!held_value(device, m.key)) out.push_back(put_device_value(m.key, m.value));
  return out;
}

TextResult<SyncMeta> reset_local_store(StoreHandle& h, const FreshDatasetMaker& fresh) {
  StoreGuard g = h.lock();
  // Both tables must be read before the wipe is built, because the old values decide which
  // defaults are written.
  auto settings = read_key_values(g.conn(), KeyValueTable::Settings);
  if (!settings) return err(fmt_store_error(settings.error()));
  auto device = read_key_values(g.conn(), KeyValueTable::Device);
  if (!device) return err(fmt_store_error(device.error()));
  auto statements = wipe_local_data(fresh, g.ids(), g.tz(), *settings, *device);
  if (!statements) return err(fmt_store_error(statements.error()));
  SyncMeta meta = default_sync_meta();
  auto done = commit_with_meta(g.conn(), meta, std::move(*statements));
  if (!done) return err(std::move(done).error());
  // Every row was replaced: the purge bookkeeping reads the store again.
  g->tombstones.invalidate();
  return meta;
}

}  // namespace bx::store
