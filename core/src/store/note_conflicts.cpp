#include "store/note_conflicts.h"

namespace bx::store {

namespace {

std::optional<std::string> text_of(const ResultRow& r, int i) {
  if (r.column_type(i) != SqlValue::Type::Text) return std::nullopt;
  return std::string(r.column_bytes(i));
}

}  // namespace

StoreResult<std::vector<OpenNoteConflict>> read_open_note_conflicts(Connection& c) {
  std::vector<OpenNoteConflict> out;
  std::optional<StoreError> bad;
  auto st = for_each_row(c, "SELECT id, entity, entity_id, loser FROM note_conflicts WHERE resolved = 0 ORDER BY created_at",
                         {}, [&](const ResultRow& r) {
                           auto id = text_of(r, 0), entity = text_of(r, 1), entity_id = text_of(r, 2);
                           if (!id || !entity || !entity_id) {
                             if (!bad) bad = StoreError::sqlite("Invalid column type");
                             return;
                           }
                           out.push_back({std::move(*id), std::move(*entity), std::move(*entity_id), text_of(r, 3)});
                         });
  if (!st) return err(std::move(st).error());
  if (bad) return err(std::move(*bad));
  return out;
}

}  // namespace bx::store
