/*
 * Describes the entity tables in compile-time arrays and answers questions about them by kind and
 * by field name. The numeric value of EntityKind is the index into the kind table, so both must
 * keep the same order. Name lookups use a sorted index built on first use, but return positions in
 * catalogue order, which the codec uses to address its slots and to line up SQL parameters. The
 * check for synced fields combines these columns with the fields that have none.
 */
#include "store/catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace bx::store {

namespace {

using T = ColumnType;
using F = Field;
constexpr bool L = true;   // local
constexpr bool S = false;  // synced

// The order within each array fixes the positions that entity_column_index returns and the column
// order of the upsert. The last member decides whether the codec takes the value from the row's
// fields or from its local values.
constexpr Column kGroup[] = {{F::title, T::Text, S}, {F::position, T::Text, S}, {F::created_at, T::Integer, L}};
constexpr Column kList[] = {{F::title, T::Text, S}, {F::kind, T::Text, S}, {F::group_id, T::Text, S},
                            {F::position, T::Text, S}, {F::created_at, T::Integer, L}};
constexpr Column kLabel[] = {{F::name, T::Text, S}, {F::color, T::Text, S}};
// ask_options is the only Json column in the catalogue, written as compact JSON and parsed again
// when read. The last three columns are local, so is_synced_field refuses them.
constexpr Column kTask[] = {
    {F::list_id, T::Text, S},           {F::title, T::Text, S},
    {F::note, T::Text, S},              {F::is_starred, T::Bool, S},
    {F::is_done, T::Bool, S},           {F::completed_at, T::Text, S},
    {F::due_date, T::Text, S},          {F::reminder_at, T::Text, S},
    {F::reminder_on, T::Bool, S},       {F::recurrence_rrule, T::Text, S},
    {F::position, T::Text, S},          {F::source_agent, T::Text, S},
    {F::source_project, T::Text, S},    {F::assignee_user_id, T::Text, S},
    {F::ask_state, T::Text, S},         {F::ask_options, T::Json, S},
    {F::ask_answer, T::Text, S},        {F::ask_answered_at, T::Text, S},
    {F::ask_expires_at, T::Text, S},    {F::created_at, T::Integer, L},
    {F::anchor_day, T::Integer, L},     {F::next_id, T::Text, L},
};
constexpr Column kStep[] = {{F::task_id, T::Text, S}, {F::title, T::Text, S}, {F::is_done, T::Bool, S},
                            {F::position, T::Text, S}};
constexpr Column kTaskLabel[] = {{F::task_id, T::Text, S}, {F::label_id, T::Text, S},
                                 {F::access_epoch, T::Text, S}};
constexpr Column kTodayEntry[] = {{F::task_id, T::Text, S}, {F::local_date, T::Text, S},
                                  {F::position, T::Text, S}, {F::added_tz, T::Text, S},
                                  {F::access_epoch, T::Text, S}};
constexpr Column kLink[] = {{F::task_id, T::Text, S}, {F::url, T::Text, S}, {F::title, T::Text, S},
                            {F::position, T::Text, S}};
// Here created_at is synced text, while groups, lists and tasks keep a local integer under the
// same name. Only state is local.
constexpr Column kAttachment[] = {{F::task_id, T::Text, S},      {F::name, T::Text, S},
                                  {F::content_type, T::Text, S}, {F::size, T::Integer, S},
                                  {F::position, T::Text, S},     {F::sha256, T::Text, S},
                                  {F::created_at, T::Text, S},   {F::state, T::Text, L}};
constexpr Column kHome[] = {{F::kind, T::Text, S}, {F::position, T::Text, S}};
constexpr Column kTaskPersonal[] = {{F::task_id, T::Text, S},     {F::access_epoch, T::Text, S},
                                    {F::is_starred, T::Bool, S},  {F::reminder_at, T::Text, S},
                                    {F::reminder_tz, T::Text, S}, {F::reminder_on, T::Bool, S}};
constexpr Column kListPersonal[] = {{F::list_id, T::Text, S},  {F::access_epoch, T::Text, S},
                                    {F::group_id, T::Text, S}, {F::position, T::Text, S},
                                    {F::sort_by, T::Text, S},  {F::sort_dir, T::Text, S}};
constexpr Column kListNotificationPref[] = {{F::list_id, T::Text, S}, {F::access_epoch, T::Text, S},
                                            {F::mode, T::Text, S}};

// The columns are a view of the static arrays above, so spans handed out by entity_columns stay
// valid for the whole run.
struct KindInfo {
  std::string_view name;
  std::string_view table;
  std::span<const Column> columns;
};

// Entry n must describe the kind with value n. The assertions below check the number of entries
// and their column counts but not this order, so a new kind has to take the same place here as in
// the enum.
constexpr KindInfo kCatalogueKinds[] = {
    {"group", "groups", kGroup},
    {"list", "lists", kList},
    {"label", "labels", kLabel},
    {"task", "tasks", kTask},
    {"step", "steps", kStep},
    {"task_label", "task_labels", kTaskLabel},
    {"today_entry", "today_entries", kTodayEntry},
    {"link", "links", kLink},
    {"attachment", "attachments", kAttachment},
    {"home", "home_order", kHome},
    {"task_personal", "task_personal", kTaskPersonal},
    {"list_personal", "list_personal", kListPersonal},
    {"list_notification_pref", "list_notification_prefs", kListNotificationPref},
};
static_assert(std::size(kCatalogueKinds) == kEntityKinds.size());
// encode_row_upsert holds one slot per column in an array of kMaxEntityColumns and indexes it by
// column position, so a longer table would write past its end.
static_assert([] {
  for (const KindInfo& k : kCatalogueKinds)
    if (k.columns.size() > kMaxEntityColumns) return false;
  return true;
}());

// A field declared without a column has none.
static_assert([] {
  // If one did have a column, the codec would match it to that column and never put it into extra.
  for (const ColumnlessField& f : kColumnlessFields)
    for (const Column& c : kCatalogueKinds[size_t(f.kind)].columns)
      if (c.name == f.name) return false;
  return true;
}());

// Table and column names reach SQL text only through here, so a kind that
// is not one of the thirteen (a bad cast) stops the process instead.
const KindInfo& info(EntityKind k) {
  // The enum's underlying type is unsigned, so an upper bound is enough: 12 is the last valid
  // value and 13 aborts.
  if (size_t(k) >= std::size(kCatalogueKinds)) std::abort();
  return kCatalogueKinds[size_t(k)];
}

// Per kind, the column names sorted with their catalogue positions, so the
// codec finds a field's column in a few comparisons.
struct NameIndex {
  std::vector<std::pair<std::string_view, uint8_t>> sorted;
};

// The static is initialised once, on the first call, and only read afterwards. The final lookup
// does not go through info(), so k must already be a valid kind.
const NameIndex& name_index(EntityKind k) {
  static const auto indexes = [] {
    std::array<NameIndex, kEntityKinds.size()> all;
    for (EntityKind kind : kEntityKinds) {
      auto& v = all[size_t(kind)].sorted;
      const auto cols = info(kind).columns;
      // The position is recorded before sorting, so it survives the reordering. Groups end up as
      // created_at 2, position 1, title 0. A uint8_t is enough because no kind has more than 32
      // columns.
      for (size_t i = 0; i < cols.size(); ++i) v.emplace_back(cols[i].name, uint8_t(i));
      std::sort(v.begin(), v.end());
    }
    return all;
  }();
  return indexes[size_t(k)];
}

}  // namespace

// Bool shares a type with Integer, and Json with Text, so a stored value can only be decoded with
// its ColumnType at hand.
std::string_view sql_type(ColumnType t) {
  switch (t) {
    case ColumnType::Integer:
    case ColumnType::Bool: return "INTEGER";
    case ColumnType::Real: return "REAL";
    case ColumnType::Text:
    case ColumnType::Json: return "TEXT";
  }
  // Reached only by a value outside the enum.
  return "TEXT";
}

std::string_view entity_kind_name(EntityKind k) { return info(k).name; }
std::string_view entity_table(EntityKind k) { return info(k).table; }
std::span<const Column> entity_columns(EntityKind k) { return info(k).columns; }

std::optional<size_t> entity_column_index(EntityKind k, std::string_view name) {
  const auto& v = name_index(k).sorted;
  const auto it = std::lower_bound(v.begin(), v.end(), name,
                                   [](const auto& e, std::string_view n) { return e.first < n; });
  // The search gives the first name that is not smaller, which need not be equal: "kind" in groups
  // lands on "position", and "url" runs off the end. Both mean that there is no such column.
  if (it == v.end() || it->first != name) return std::nullopt;
  return it->second;
}

bool is_synced_field(EntityKind k, std::string_view name) {
  // A catalogue column settles the answer at once, so a local one such as a task's next_id is
  // refused here.
  if (const auto i = entity_column_index(k, name)) return !entity_columns(k)[*i].local;
  // The tombstone is in no kind's catalogue and needs its own test. The row's id passes none of
  // the tests and is refused.
  if (name == Field::deleted_at) return true;
  for (const ColumnlessField& f : kColumnlessFields)
    if (f.kind == k && f.name == name) return true;
  return false;
}

// Takes the kind as text, so an unknown name gives an empty map instead of stopping the process.
// Both defaults belong to real catalogue columns and are stored there, not in the extra column.
FieldMap entity_extra_defaults(std::string_view kind_name, std::string_view tz) {
  if (kind_name == "today_entry") return FieldMap{{Field::added_tz, json::Value(tz)}};
  if (kind_name == "label") return FieldMap{{Field::color, json::Value("default")}};
  return {};
}

}  // namespace bx::store
