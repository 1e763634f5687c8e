/*
 * Describes the day-planning suggestions, the search results and the task detail as JSON, using
 * constant field tables that are wrapped in record or union definitions. Small records such as a
 * search hit, a list reference or a reminder are defined first and nested in the larger ones by
 * member type. The json_def overloads at the end hand out each definition by the type of a pointer
 * they never read. Blocks that already exist as JSON text bypass the tables and are copied into
 * the output.
 */
#include "protocol/model/task_views_model.h"

#include "json/read.h"
#include "protocol/model/rel_day.h"

namespace bx::json {

// A block another writer made, copied as it is.
template <>
struct WriterOf<model::JsonText> {
  // The text goes out without quoting or escaping, so it must already be one complete JSON value;
  // anything else would spoil the document around it. This specialization has to come before the
  // detail's field table, which uses JsonText for the repeat summary and sheet.
  static void write(Writer& w, const model::JsonText& t) { w.raw(t.text); }
};

}  // namespace bx::json

namespace bx::model {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::UnionDef;
using json::VariantDef;
using json::Write;

// Listed in the order of SuggestionKind, Yesterday at 0 to Earlier at 4, because the variants are
// built from position alone. Swapping two names would compile and silently mislabel sections.
constexpr std::string_view kSuggestionKinds[] = {"yesterday", "overdue", "due", "agents", "earlier"};
constexpr auto kSuggestionKindVariants = json::unit_variants<SuggestionKind>(kSuggestionKinds);
constexpr UnionDef kSuggestionKind{"type", "internally tagged enum SuggestionKind", kSuggestionKindVariants,
                                   &json::enum_index<SuggestionKind>};

// Same pairing by position: Hint is "hint" and NoMatch is "no_match".
constexpr std::string_view kSearchEmpties[] = {"hint", "no_match"};
constexpr auto kSearchEmptyVariants = json::unit_variants<SearchEmpty>(kSearchEmpties);
constexpr UnionDef kSearchEmpty{"type", "internally tagged enum SearchEmpty", kSearchEmptyVariants,
                                &json::enum_index<SearchEmpty>};

constexpr FieldDef kSuggestionSectionFields[] = {
    field<&SuggestionSection::kind>("kind"),
    field<&SuggestionSection::tasks>("tasks"),
};
constexpr StructDef kSuggestionSection{"struct SuggestionSection", kSuggestionSectionFields};

constexpr FieldDef kSuggestionsFields[] = {
    field<&Suggestions::day>("day"),
    field<&Suggestions::yesterday>("yesterday"),
    field<&Suggestions::sections>("sections"),
    field<&Suggestions::count>("count"),
};
constexpr StructDef kSuggestions{"struct variant ViewModel::Suggestions", kSuggestionsFields};

// The match is {"type":...}, a step match with its "titles".
using MK = SearchMatch::Kind;
// One instance per kind, so each row of the match table has its own setter behind the same
// signature. The untyped pointer must point to a SearchMatch.
template <MK Kind>
void* set_match(void* out) {
  return json::set_kind<&SearchMatch::kind, Kind>(out);
}
constexpr FieldDef kStepMatch[] = {field<&SearchMatch::titles>("titles")};
// Rows follow the order of SearchMatch::Kind. Only the step row has a field table, so a step match
// gives {"type":"step","titles":["Buy milk"]} while a title match is just {"type":"title"}, even
// if titles were filled.
constexpr VariantDef kMatchKinds[] = {
    {"title", {}, &set_match<MK::Title>},
    {"note", {}, &set_match<MK::Note>},
    {"step", {"struct variant SearchMatch::Step", kStepMatch}, &set_match<MK::Step>},
    {"label", {}, &set_match<MK::Label>},
};
constexpr UnionDef kMatch{"type", "internally tagged enum SearchMatch", kMatchKinds,
                          &json::kind_index<&SearchMatch::kind>};

constexpr FieldDef kHitFields[] = {
    field<&SearchHit::task>("task"),
    field<&SearchHit::matched>("matched"),
};
constexpr StructDef kHit{"struct SearchHit", kHitFields};

// The list id and title are string views, so the strings behind them must outlive the writing of
// the search results.
constexpr FieldDef kGroupFields[] = {
    field<&SearchGroup::list_id>("list_id"),
    field<&SearchGroup::list_title>("list_title"),
    field<&SearchGroup::inbox>("inbox"),
    field<&SearchGroup::hits>("hits"),
};
constexpr StructDef kGroup{"struct SearchGroup", kGroupFields};

// Hits in done use the same record as grouped ones but sit in one flat array, so they carry no
// list heading. The empty marker is null when there is no reason to give, not left out.
constexpr FieldDef kSearchFields[] = {
    field<&Search::query>("query"),
    field<&Search::groups>("groups"),
    field<&Search::done>("done"),
    field<&Search::empty>("empty", Write::Always),
};
constexpr StructDef kSearch{"struct variant ViewModel::Search", kSearchFields};

constexpr FieldDef kListRefFields[] = {
    field<&TaskListRef::id>("id"),
    field<&TaskListRef::title>("title"),
    field<&TaskListRef::kind>("kind"),
    field<&TaskListRef::route>("route"),
};
constexpr StructDef kListRef{"struct TaskListRef", kListRefFields};

// One moment in three forms, each written as stored: the epoch time in milliseconds, its day, and
// that day in relative form. Nothing here checks that they agree, so whoever fills the record must
// keep them in step.
constexpr FieldDef kReminderFields[] = {
    field<&Reminder::at>("at"),
    field<&Reminder::day>("day"),
    field<&Reminder::rel>("rel"),
};
constexpr StructDef kReminder{"struct TaskReminder", kReminderFields};

// Order here is the key order of the output. Values that depend on others, such as steps_done
// beside steps or due beside due_date, are copied from their members and not worked out here, so
// they must be right before writing. Keys marked Always stay as null when absent; the three marked
// IfSet vanish, so a reader must accept their absence.
constexpr FieldDef kDetailFields[] = {
    field<&TaskDetail::id>("id"),
    field<&TaskDetail::title>("title"),
    field<&TaskDetail::done>("done"),
    field<&TaskDetail::completed_at>("completed_at", Write::Always),
    field<&TaskDetail::starred>("starred"),
    field<&TaskDetail::in_today>("in_today"),
    field<&TaskDetail::list>("list"),
    field<&TaskDetail::steps>("steps"),
    field<&TaskDetail::steps_done>("steps_done"),
    field<&TaskDetail::due_date>("due_date", Write::Always),
    field<&TaskDetail::due>("due", Write::Always),
    field<&TaskDetail::start_date>("start_date", Write::Always),
    field<&TaskDetail::overdue>("overdue"),
    field<&TaskDetail::reminder>("reminder", Write::Always),
    field<&TaskDetail::repeat>("repeat", Write::Always),
    field<&TaskDetail::repeat_summary>("repeat_summary", Write::Always),
    field<&TaskDetail::repeat_sheet>("repeat_sheet", Write::Always),
    field<&TaskDetail::labels>("labels"),
    field<&TaskDetail::label_ids>("label_ids"),
    field<&TaskDetail::note>("note"),
    field<&TaskDetail::note_conflicts>("note_conflicts"),
    field<&TaskDetail::links>("links"),
    field<&TaskDetail::attachments>("attachments"),
    field<&TaskDetail::created_at>("created_at", Write::Always),
    field<&TaskDetail::created_day>("created_day", Write::Always),
    field<&TaskDetail::added_by>("added_by", Write::Always),
    field<&TaskDetail::assignee_user_id>("assignee_user_id", Write::IfSet),
    field<&TaskDetail::assignee_name>("assignee_name", Write::IfSet),
    field<&TaskDetail::question>("question", Write::IfSet),
};
constexpr StructDef kDetail{"struct TaskDetail", kDetailFields};

// The wrapper keeps its key when no live task has the id, giving "task":null instead of an empty
// object.
constexpr FieldDef kTaskFields[] = {field<&Task::task>("task", Write::Always)};
constexpr StructDef kTask{"struct variant ViewModel::Task", kTaskFields};

}  // namespace

const UnionDef& json_def(SuggestionKind*) { return kSuggestionKind; }
const UnionDef& json_def(SearchEmpty*) { return kSearchEmpty; }
const UnionDef& json_def(SearchMatch*) { return kMatch; }
const StructDef& json_def(SuggestionSection*) { return kSuggestionSection; }
const StructDef& json_def(Suggestions*) { return kSuggestions; }
const StructDef& json_def(SearchHit*) { return kHit; }
const StructDef& json_def(SearchGroup*) { return kGroup; }
const StructDef& json_def(Search*) { return kSearch; }
const StructDef& json_def(TaskListRef*) { return kListRef; }
const StructDef& json_def(Reminder*) { return kReminder; }
const StructDef& json_def(TaskDetail*) { return kDetail; }
const StructDef& json_def(Task*) { return kTask; }

}  // namespace bx::model
