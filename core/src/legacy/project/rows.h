// Entity rows from an older data set: ids, ordering keys and field maps for
// the synced rows (build_legacy_project), then the device-side columns,
// links, home rows and the settings and device values of a new store
// (project_entity_rows).
//
// Ids of the older data are kept where it had them; labels, task labels and
// Today entries, which the older files keep by name or by pair, take their
// ids from the context and only missing ones are made new. New ids are drawn
// in the order of the steps, so a run is repeatable with the same source.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ids/id_source.h"
#include "legacy/format/project.h"
#include "legacy/ordered_map.h"
#include "position/position.h"
#include "store/catalogue.h"
#include "store/field_map.h"
#include "store/row.h"

namespace bx::legacy {

// The current ordering key of a row (entity name, id), when the caller knows one.
using EntityPositionLookup =
    std::function<std::optional<std::string>(std::string_view entity, std::string_view id)>;

struct ProjectContext {
  // Label id -> name: labels already known; labels made by the build are appended.
  OrderedMap<std::string> label_names;
  // Natural key ("task_label:{task}|{label}", "today_entry:{task}|{date}") -> row id.
  OrderedMap<std::string> member_ids;
  EntityPositionLookup position_lookup;  // empty: no row has a key yet
  position::SuffixSource suffix_source;  // empty in every call of the import
};

struct ProjectedRow {
  store::EntityKind kind;
  std::string id;
  store::FieldMap fields;
  bool operator==(const ProjectedRow&) const = default;
};

// Keyed by entity_key (store/entity_kinds.h) of kind and id.
using ProjectedRows = OrderedMap<ProjectedRow>;

struct ProjectRows {
  OrderedMap<store::Row> rows;  // keyed by entity_key of kind and id
  json::Value settings = json::Value::object();
  json::Value device = json::Value::object();
};

// The text of an ordering-key failure; callers report it as StoreError Position.
template <class T>
using ProjectResult = Result<T, std::string>;

// Groups, lists, labels, tasks with their steps and task labels, Today
// entries, in that order. Appends to the context's maps.
ProjectResult<ProjectedRows> build_legacy_project(const Project& project, ProjectContext& ctx,
                                                  ids::IdSource& ids);

// The build, plus device-side columns, link rows, home rows and the values
// of the settings and device tables. `home_lookup` answers the current key
// of a home row by id.
ProjectResult<ProjectRows> project_entity_rows(const Project& project, ProjectContext& ctx,
                                               ids::IdSource& ids,
                                               const position::PositionLookup& home_lookup);

// The fields of a task row.
store::FieldMap legacy_task_fields(const LegacyTask& task, const std::string& position);

// The id of the label with this name for this task: an existing one (the one
// already linked to the task, else the smallest), else a new one.
std::string label_id_for_name(ProjectContext& ctx, std::string_view name, ids::IdSource& ids,
                              std::string_view task_id);

// The id kept under a natural key, else a new one recorded under it.
std::string member_id_for_key(ProjectContext& ctx, std::string_view key, ids::IdSource& ids);

// Groups and the ungrouped non-inbox lists, ordered by their older position
// (ties: groups first, then file order). Pairs of (id, "group" or "list").
std::vector<std::pair<std::string, std::string_view>> home_entries(const Project& project);

// The lists whose group is exactly `group_id` (none: the ungrouped ones).
std::vector<const LegacyList*> lists_in_group(const Project& project,
                                              const std::optional<std::string>& group_id);

// Inserts under the entity key; a present key keeps its place.
void insert_projected_row(ProjectedRows& rows, store::EntityKind kind, std::string id,
                          store::FieldMap fields);

}  // namespace bx::legacy
