/*
 * Describes the sort key, the list kind, the sort in force and the assistants summary to the JSON
 * layer as compile-time tables. Generic code reaches a table through the json_def overload for the
 * type; the enumerations go out as tagged objects and the structs as their listed fields.
 */
#include "protocol/model/list_blocks.h"

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::UnionDef;

// A name's position is its enum value, so the order must follow SortKey: Completed is 5 and
// becomes "completed_at".
constexpr std::string_view kSortKeys[] = {"importance", "due", "today", "title", "created", "completed_at"};
constexpr std::string_view kListKinds[] = {"today", "important", "planned", "assigned", "all",
                                           "completed", "inbox", "list", "label", "decisions"};

constexpr auto kSortKeyVariants = json::unit_variants<SortKey>(kSortKeys);
constexpr UnionDef kSortKey{"type", "internally tagged enum SortKey", kSortKeyVariants, &json::enum_index<SortKey>};
constexpr auto kListKindVariants = json::unit_variants<ListKind>(kListKinds);
constexpr UnionDef kListKind{"type", "internally tagged enum ListKind", kListKindVariants,
                             &json::enum_index<ListKind>};

constexpr FieldDef kSortFields[] = {
    field<&ListSort::by>("by"),
    field<&ListSort::reverse>("reverse"),
};
constexpr StructDef kSort{"struct ListSort", kSortFields};

constexpr FieldDef kAgentsFields[] = {
    field<&AgentsSummary::count>("count"),
    field<&AgentsSummary::filtered>("filtered"),
};
constexpr StructDef kAgents{"struct AgentsSummary", kAgentsFields};

}  // namespace

// Indexes without a range check, so k must be a declared enumerator: Today is 0 and gives "today",
// Decisions is 9 and gives "decisions".
std::string_view list_kind_name(ListKind k) { return kListKinds[size_t(k)]; }

const UnionDef& json_def(SortKey*) { return kSortKey; }
const UnionDef& json_def(ListKind*) { return kListKind; }
const StructDef& json_def(ListSort*) { return kSort; }
const StructDef& json_def(AgentsSummary*) { return kAgents; }

}  // namespace bx
