#include "store/migrations.h"

#include <iterator>

#include "store/schema.h"

namespace bx::store {

namespace {

void append(std::vector<Statement>& out, std::vector<Statement> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::vector<Statement> migration_statements(int64_t v) {
  std::vector<Statement> out;
  if (v <= 5) append(out, receipts_schema());
  if (v <= 6) {
    out.push_back({"ALTER TABLE attachments ADD COLUMN content_type TEXT", {}});
    out.push_back({"ALTER TABLE attachments ADD COLUMN sha256 TEXT", {}});
    out.push_back({"ALTER TABLE attachments ADD COLUMN created_at TEXT", {}});
    out.push_back({"ALTER TABLE attachments ADD COLUMN state TEXT", {}});
    out.push_back({"UPDATE attachments SET content_type = mime", {}});
    out.push_back({"CREATE INDEX IF NOT EXISTS attachments_task ON attachments (task_id)", {}});
    out.push_back({"CREATE INDEX IF NOT EXISTS attachments_local ON attachments (id) WHERE state = "
                   "'local' AND deleted_at IS NULL",
                   {}});
    out.push_back(
        {"UPDATE sync_meta SET resync = 1 WHERE account_state IN ('synced', 'reauth_required')", {}});
    out.push_back({"ALTER TABLE oplog ADD COLUMN delete_event TEXT", {}});
    out.push_back({"ALTER TABLE oplog ADD COLUMN hold_until INTEGER", {}});
    out.push_back(
        {"CREATE INDEX oplog_delete_event ON oplog (delete_event) WHERE delete_event IS NOT NULL", {}});
    // Restores of name-based (version 5) task, step and link ids that the
    // server refused with "revive" become creates of a row it knows.
    out.push_back({"UPDATE oplog SET kind = 'create', error = NULL, base = '{\"~server_known\":1}'\n"
                   "         WHERE kind = 'restore' AND error = 'revive' AND state != 'dead' AND "
                   "entity IN ('task', 'step', 'link')\n"
                   // Split so that no "??x" trigraph sequence appears in one literal.
                   "         AND entity_id GLOB '????????" "-????" "-5???" "-[89ab]???" "-????????????" "'",
                   {}});
    out.push_back({"DELETE FROM oplog WHERE kind = 'restore'", {}});
  }
  if (v <= 7) append(out, sharing_schema());
  if (v <= 8) {
    out.push_back({"ALTER TABLE tasks ADD COLUMN ask_state TEXT", {}});
    out.push_back({"ALTER TABLE tasks ADD COLUMN ask_options TEXT", {}});
    out.push_back({"ALTER TABLE tasks ADD COLUMN ask_answer TEXT", {}});
    out.push_back({"ALTER TABLE tasks ADD COLUMN ask_answered_at TEXT", {}});
    out.push_back({"ALTER TABLE tasks ADD COLUMN ask_expires_at TEXT", {}});
  }
  // A step to a new version goes above, as one more block; the bump stays
  // last, after every block.
  if (v < kStorageVersion)
    out.push_back({"UPDATE sync_meta SET storage_version = ? WHERE id = 1", {SqlValue::integer(kStorageVersion)}});
  return out;
}

}  // namespace bx::store
