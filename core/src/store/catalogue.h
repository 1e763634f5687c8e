// The column catalogue of the thirteen entity tables: for each entity kind
// its name, its table and its columns in a fixed order, from which the DDL,
// the upsert statement and the row reader are all driven. Table and column
// names reach SQL text only from here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "store/field_map.h"

namespace bx::store {

enum class ColumnType : uint8_t {
  Text = 0,     // TEXT, text
  Integer = 1,  // INTEGER, 64-bit integer
  Bool = 2,     // INTEGER, 0 or 1
  Real = 3,     // REAL, 64-bit float
  Json = 4,     // TEXT, compact JSON
};

// The SQL type written in the DDL ("TEXT", "INTEGER", "REAL").
std::string_view sql_type(ColumnType t);

struct Column {
  std::string_view name;
  ColumnType type;
  // Device-side state: read into a row's local fields, not its synced ones.
  bool local;
};

enum class EntityKind : uint8_t {
  Group = 0,
  List = 1,
  Label = 2,
  Task = 3,
  Step = 4,
  TaskLabel = 5,
  TodayEntry = 6,
  Link = 7,
  Attachment = 8,
  Home = 9,
  TaskPersonal = 10,
  ListPersonal = 11,
  ListNotificationPref = 12,
};

inline constexpr std::array<EntityKind, 13> kEntityKinds = {
    EntityKind::Group,        EntityKind::List,         EntityKind::Label,
    EntityKind::Task,         EntityKind::Step,         EntityKind::TaskLabel,
    EntityKind::TodayEntry,   EntityKind::Link,         EntityKind::Attachment,
    EntityKind::Home,         EntityKind::TaskPersonal, EntityKind::ListPersonal,
    EntityKind::ListNotificationPref,
};

// No kind has more catalogue columns (tasks have 22).
inline constexpr size_t kMaxEntityColumns = 32;

// "group", "list", ..., "list_notification_pref".
std::string_view entity_kind_name(EntityKind k);
// "groups", "lists", ..., "list_notification_prefs".
std::string_view entity_table(EntityKind k);
// The catalogue columns in catalogue order (not id, deleted_at, fv, extra).
std::span<const Column> entity_columns(EntityKind k);
// Position of a catalogue column, local ones included.
std::optional<size_t> entity_column_index(EntityKind k, std::string_view name);
inline bool is_entity_column(EntityKind k, std::string_view name) {
  return entity_column_index(k, name).has_value();
}

// The fields a new row of the kind starts with: a today_entry's "added_tz"
// is the time-zone name, a label's "color" is "default"; other kinds none.
FieldMap entity_extra_defaults(std::string_view kind_name, std::string_view tz);

}  // namespace bx::store
