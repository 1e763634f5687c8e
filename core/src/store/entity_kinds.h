// Entity kinds by name, the two fixed orders of kinds, and the keys that
// identify one record across the working set, change sets and sync.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hlc/hlc.h"
#include "store/catalogue.h"
#include "store/row.h"

namespace bx::store {

// The thirteen kind names, plus the wire's "home_order" and
// "list_notification_prefs"; exact and case-sensitive, so other table names
// give none.
std::optional<EntityKind> parse_entity_kind(std::string_view name);

// Parents before children: group 0, list 1, list_personal 2,
// list_notification_pref 3, home 4, label 5, task 6, task_personal 7,
// step 8, link 9, task_label 10, today_entry 11, attachment 12; any other
// name 13.
int entity_sort_rank(std::string_view name);
// The write order of the older data files' reconciliation: as the sort rank
// but without link and home, which (like any other name) are -1.
int entity_order(std::string_view name);

// "{entity}:{id}".
std::string entity_key(std::string_view entity, std::string_view id);
std::string row_key(const Row& row);

inline std::optional<hlc::Hlc> parse_hlc(std::string_view text) { return hlc::parse_hlc_text(text); }

}  // namespace bx::store
