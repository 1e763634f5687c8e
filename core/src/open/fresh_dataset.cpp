/*
 * Makes the starting rows, settings and device fields of a dataset by passing an empty legacy
 * project through the legacy row projection.
 */
#include "open/fresh_dataset.h"

#include "legacy/format/project.h"
#include "legacy/project/rows.h"

namespace bx::open {

store::StoreResult<store::FreshDataset> fresh_dataset(ids::IdSource& ids) {
  const legacy::Project project = legacy::empty_project(ids);
  legacy::ProjectContext ctx;
  // Finds no position for any key, as no earlier rows are consulted.
  const position::PositionLookup no_position = [](std::string_view) { return std::optional<std::string>(); };
  auto built = legacy::project_entity_rows(project, ctx, ids, no_position);
  if (!built) return err(store::StoreError::position(std::move(built).error()));
  store::FreshDataset out;
  // Only the rows are carried over; their map keys are dropped.
  for (const auto& [key, row] : built->rows) out.rows.push_back(row);
  out.settings = store::FieldMap::from_value(std::move(built->settings));
  out.device = store::FieldMap::from_value(std::move(built->device));
  return out;
}

}  // namespace bx::open
