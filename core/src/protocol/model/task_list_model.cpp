/*
 * Describes the task-list view model, and the stored order of a list's tasks, as JSON. The list
 * record nests a header, sections of open tasks and an optional completed block, each with its own
 * definition that the json_def overloads give out by type. A section is the special case, since
 * its kind and label are separate struct members but come out as one tagged object.
 */
#include "protocol/model/task_list_model.h"

#include "json/read.h"

namespace bx::model {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::Write;
using K = SectionKind;

// Absence takes two forms here: a missing title, list, group or theme is null, while an unknown
// role or sync time and an empty member list leave no key at all.
constexpr FieldDef kHeaderFields[] = {
    field<&ListHeader::kind>("kind"),
    field<&ListHeader::id>("id"),
    field<&ListHeader::title>("title", Write::Always),
    field<&ListHeader::list_id>("list_id", Write::Always),
    field<&ListHeader::group_id>("group_id", Write::Always),
    field<&ListHeader::theme>("theme", Write::Always),
    field<&ListHeader::shared>("shared"),
    field<&ListHeader::role>("role", Write::IfSet),
    field<&ListHeader::last_synced_at>("last_synced_at", Write::IfSet),
    field<&ListHeader::members>("members", Write::IfSet),
};
constexpr StructDef kHeader{"struct ListHeader", kHeaderFields};

// The section's kind object: its kind, and the label for months and days.
constexpr FieldDef kMonth[] = {field<&TaskSection::label>("month", Write::Always)};
// Binds the same label member as the month table, under another key, so the section's kind decides
// which key the text gets.
constexpr FieldDef kDay[] = {field<&TaskSection::label>("day", Write::Always)};

// Gives each kind a function of its own with one common signature, so the variant table can hold
// plain function pointers. The pointer is untyped and must point to a TaskSection, which the
// compiler cannot check.
template <K Kind>
void* set(void* out) {
  return json::set_kind<&TaskSection::kind, Kind>(out);
}

// The rows keep the order of SectionKind, from Tasks at 0 to Day at 8, and both must change
// together. Kinds with empty braces have no fields of their own, so a label set on them is not
// written.
constexpr json::VariantDef kSectionKinds[] = {
    {"tasks", {}, &set<K::Tasks>},
    {"earlier", {}, &set<K::Earlier>},
    {"today", {}, &set<K::Today>},
    {"tomorrow", {}, &set<K::Tomorrow>},
    {"week", {}, &set<K::Week>},
    {"next_week", {}, &set<K::NextWeek>},
    {"later", {}, &set<K::Later>},
    {"month", {"struct variant SectionKind::Month", kMonth}, &set<K::Month>},
    {"day", {"struct variant SectionKind::Day", kDay}, &set<K::Day>},
};
constexpr json::UnionDef kSectionKind{"type", "internally tagged enum SectionKind", kSectionKinds,
                                      &json::kind_index<&TaskSection::kind>};

// The kind is built from the whole section rather than from one member, because it needs the label
// too: Month with label "2025-03" gives "kind":{"type":"month","month":"2025-03"}.
constexpr FieldDef kSectionFields[] = {
    json::record_as<kSectionKind>("kind"),
    field<&TaskSection::tasks>("tasks"),
};
constexpr StructDef kSection{"struct TaskSection", kSectionFields};

constexpr FieldDef kCompletedFields[] = {
    field<&CompletedTasks::count>("count"),
    field<&CompletedTasks::tasks>("tasks"),
};
constexpr StructDef kCompleted{"struct CompletedTasks", kCompletedFields};

constexpr FieldDef kListFields[] = {
    field<&List::list>("list"),
    field<&List::day>("day"),
    field<&List::sections>("sections"),
    field<&List::open_count>("open_count"),
    field<&List::completed>("completed", Write::Always),
    field<&List::sort>("sort", Write::Always),
    field<&List::empty>("empty"),
    field<&List::import_card>("import_card"),
    field<&List::agents>("agents", Write::Always),
    field<&List::suggestions>("suggestions"),
    field<&List::today_date>("today_date", Write::Always),
    field<&List::plan_prompt>("plan_prompt"),
    field<&List::load_older>("load_older"),
};
constexpr StructDef kList{"struct variant ViewModel::List", kListFields};

constexpr FieldDef kOrderFields[] = {
    field<&ListTaskOrder::ids>("ids"),
    field<&ListTaskOrder::manual>("manual"),
};
constexpr StructDef kOrder{"struct variant ViewModel::ListTaskOrder", kOrderFields};

}  // namespace

const StructDef& json_def(ListHeader*) { return kHeader; }
const StructDef& json_def(TaskSection*) { return kSection; }
const StructDef& json_def(CompletedTasks*) { return kCompleted; }
const StructDef& json_def(List*) { return kList; }
const StructDef& json_def(ListTaskOrder*) { return kOrder; }

}  // namespace bx::model
