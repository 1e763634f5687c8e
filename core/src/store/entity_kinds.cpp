/*
 * Looks kind names up in one table that holds the kind and both of its orders, and builds the
 * "entity:id" keys. Parsing and the two order functions share the same linear search, but only
 * parsing knows the two extra wire names.
 */
#include "store/entity_kinds.h"

namespace bx::store {

namespace {

struct KindOrder {
  std::string_view name;
  EntityKind kind;
  int sort_rank;
  int order;
};

// The two numbers drift apart after home, which has no write order: label is 5 and 4, and link
// widens the gap again, so task_label is 10 and 8.
constexpr KindOrder kOrders[] = {
    {"group", EntityKind::Group, 0, 0},
    {"list", EntityKind::List, 1, 1},
    {"label", EntityKind::Label, 5, 4},
    {"task", EntityKind::Task, 6, 5},
    {"step", EntityKind::Step, 8, 7},
    {"task_label", EntityKind::TaskLabel, 10, 8},
    {"today_entry", EntityKind::TodayEntry, 11, 9},
    {"link", EntityKind::Link, 9, -1},
    {"attachment", EntityKind::Attachment, 12, 10},
    {"home", EntityKind::Home, 4, -1},
    {"task_personal", EntityKind::TaskPersonal, 7, 6},
    {"list_personal", EntityKind::ListPersonal, 2, 2},
    {"list_notification_pref", EntityKind::ListNotificationPref, 3, 3},
};
static_assert(std::size(kOrders) == kEntityKinds.size());

// One past attachment's 12, so unknown names sort after every known kind.
constexpr int kUnrankedSort = 13;
constexpr int kUnrankedOrder = -1;

const KindOrder* find(std::string_view name) {
  for (const KindOrder& k : kOrders)
    if (k.name == name) return &k;
  return nullptr;
}

}  // namespace

std::optional<EntityKind> parse_entity_kind(std::string_view name) {
  if (const KindOrder* k = find(name)) return k->kind;
  // These aliases are not in the table, so "home_order" parses as Home yet ranks 13, not 4.
  if (name == "home_order") return EntityKind::Home;
  if (name == "list_notification_prefs") return EntityKind::ListNotificationPref;
  return std::nullopt;
}

int entity_sort_rank(std::string_view name) {
  const KindOrder* k = find(name);
  return k ? k->sort_rank : kUnrankedSort;
}

int entity_order(std::string_view name) {
  const KindOrder* k = find(name);
  return k ? k->order : kUnrankedOrder;
}

std::string entity_key(std::string_view entity, std::string_view id) {
  std::string key;
  key.reserve(entity.size() + 1 + id.size());
  key += entity;
  key += ':';
  key += id;
  return key;
}

std::string row_key(const Row& row) { return entity_key(entity_kind_name(row.kind), row.id); }

}  // namespace bx::store
