// Small blocks of the task-list views: the sort key and the list kind
// (objects tagged by "type"), the sort in force and the assistants summary.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/fwd.h"

namespace bx {

// What a list is sorted by, in its declared order; written {"type":...}:
// "importance", "due", "today", "title", "created", "completed_at".
enum class SortKey : uint8_t { Importance, Due, Today, Title, Created, Completed };
inline constexpr size_t kSortKeyCount = 6;

// Which list a view shows, in its declared order.
enum class ListKind : uint8_t { Today, Important, Planned, Assigned, All, Completed, Inbox, List, Label, Decisions };

// "today", ..., "decisions".
std::string_view list_kind_name(ListKind k);

struct ListSort {
  SortKey by = SortKey::Importance;
  bool reverse = false;
  bool operator==(const ListSort&) const = default;
};

struct AgentsSummary {
  uint32_t count = 0;
  bool filtered = false;
  bool operator==(const AgentsSummary&) const = default;
};

// The sort key and the list kind are written as {"type":...}.
const json::UnionDef& json_def(SortKey*);
const json::UnionDef& json_def(ListKind*);
const json::StructDef& json_def(ListSort*);
const json::StructDef& json_def(AgentsSummary*);

}  // namespace bx
