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

// The field names of the entity rows, spelt once: every catalogue column,
// the row's id and tombstone, and the synced fields without a column. Code
// that names a field uses these, so a misspelt one does not compile. Char
// arrays, so that each is also a std::string key (json::Member).
struct Field {
  static constexpr char id[] = "id";
  static constexpr char deleted_at[] = "deleted_at";
  static constexpr char access_epoch[] = "access_epoch";
  static constexpr char added_tz[] = "added_tz";
  static constexpr char anchor_day[] = "anchor_day";
  static constexpr char ask_answer[] = "ask_answer";
  static constexpr char ask_answered_at[] = "ask_answered_at";
  static constexpr char ask_expires_at[] = "ask_expires_at";
  static constexpr char ask_options[] = "ask_options";
  static constexpr char ask_state[] = "ask_state";
  static constexpr char assignee_user_id[] = "assignee_user_id";
  static constexpr char color[] = "color";
  static constexpr char completed_at[] = "completed_at";
  static constexpr char content_type[] = "content_type";
  static constexpr char created_at[] = "created_at";
  static constexpr char due_date[] = "due_date";
  static constexpr char group_id[] = "group_id";
  static constexpr char is_done[] = "is_done";
  static constexpr char is_starred[] = "is_starred";
  static constexpr char kind[] = "kind";
  static constexpr char label_id[] = "label_id";
  static constexpr char list_id[] = "list_id";
  static constexpr char local_date[] = "local_date";
  static constexpr char mode[] = "mode";
  static constexpr char name[] = "name";
  static constexpr char next_id[] = "next_id";
  static constexpr char note[] = "note";
  static constexpr char position[] = "position";
  static constexpr char recurrence_rrule[] = "recurrence_rrule";
  static constexpr char reminder_at[] = "reminder_at";
  static constexpr char reminder_on[] = "reminder_on";
  static constexpr char reminder_tz[] = "reminder_tz";
  static constexpr char sha256[] = "sha256";
  static constexpr char size[] = "size";
  static constexpr char sort_by[] = "sort_by";
  static constexpr char sort_dir[] = "sort_dir";
  static constexpr char source_agent[] = "source_agent";
  static constexpr char source_project[] = "source_project";
  static constexpr char state[] = "state";
  static constexpr char task_id[] = "task_id";
  static constexpr char title[] = "title";
  static constexpr char url[] = "url";
  // Synced without a column (kColumnlessFields).
  static constexpr char start_date[] = "start_date";
  static constexpr char series_id[] = "series_id";
  static constexpr char occurrence_date[] = "occurrence_date";
  static constexpr char theme[] = "theme";
};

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

// The synced fields a kind has without a column: kept in the row's extra
// column and sent to the server like the others.
struct ColumnlessField {
  EntityKind kind;
  std::string_view name;
};
inline constexpr ColumnlessField kColumnlessFields[] = {
    {EntityKind::Task, Field::start_date},
    // A repeating task's series and the day of this occurrence.
    {EntityKind::Task, Field::series_id},
    {EntityKind::Task, Field::occurrence_date},
    {EntityKind::List, Field::theme},
};

// Whether a command may set the field on a row of the kind: one of its
// synced catalogue columns, one of its column-less synced fields, or
// deleted_at. Fields from the server are kept whatever their names; a local
// write of any other name is a fault (a misspelt name would be stored in
// extra and synced).
bool is_synced_field(EntityKind k, std::string_view name);

// The fields a new row of the kind starts with: a today_entry's "added_tz"
// is the time-zone name, a label's "color" is "default"; other kinds none.
FieldMap entity_extra_defaults(std::string_view kind_name, std::string_view tz);

}  // namespace bx::store
