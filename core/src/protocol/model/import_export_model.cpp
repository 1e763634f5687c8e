/*
 * Describes the import screen and the account export to the JSON code with constant field tables,
 * one per struct, and name lists for two enums. Import gathers progress, preview, coverage and
 * suggestions in one object. Export keeps its records in separate arrays that point to each other
 * by id, from task to list and from step, link or attachment to task. The overloads at the end
 * give out each table by the type of a pointer that is not read.
 */
#include "protocol/model/import_export_model.h"

#include "json/read.h"

namespace bx::model {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::Write;

// Listed by ImportPhase value: 0 gives "idle", 5 "preview" and 8 "failed". A phase added in the
// middle of the enum needs its name at the same place, or later phases would be written under the
// wrong name.
constexpr std::string_view kPhases[] = {"idle",    "connecting", "consent", "exchanging", "running",
                                        "preview", "applying",   "done",    "failed"};
// The same rule holds for TodayPickKind: position 2 is "reminder".
constexpr std::string_view kPickKinds[] = {"overdue", "due", "reminder", "starred"};

constexpr FieldDef kPreviewFields[] = {
    field<&ImportPreview::account_lists>("account_lists"),
    field<&ImportPreview::account_tasks>("account_tasks"),
    field<&ImportPreview::new_lists>("new_lists"),
    field<&ImportPreview::new_tasks>("new_tasks"),
    field<&ImportPreview::updated_tasks>("updated_tasks"),
    field<&ImportPreview::edited_kept>("edited_kept"),
    field<&ImportPreview::overwrite_warning>("overwrite_warning"),
};
constexpr StructDef kPreview{"struct ImportPreview", kPreviewFields};

// No count is marked IfSet, so one that is 0 keeps its key.
constexpr FieldDef kCountsFields[] = {
    field<&ImportCounts::lists>("lists"),
    field<&ImportCounts::tasks>("tasks"),
    field<&ImportCounts::completed_tasks>("completed_tasks"),
    field<&ImportCounts::steps>("steps"),
    field<&ImportCounts::notes>("notes"),
    field<&ImportCounts::labels>("labels"),
    field<&ImportCounts::links>("links"),
    field<&ImportCounts::attachments>("attachments"),
    field<&ImportCounts::reminders>("reminders"),
    field<&ImportCounts::repeats>("repeats"),
    field<&ImportCounts::starred>("starred"),
};
constexpr StructDef kCounts{"struct ImportCounts", kCountsFields};

constexpr FieldDef kCodeCountFields[] = {
    field<&CodeCount::code>("code"),
    field<&CodeCount::count>("count"),
};
constexpr StructDef kCodeCount{"struct CodeCount", kCodeCountFields};

// The key is kept_edited_tasks here but edited_kept in the preview table, so the two can't be read
// by one name.
constexpr FieldDef kCoverageFields[] = {
    field<&ImportCoverage::imported>("imported"),
    field<&ImportCoverage::updated_tasks>("updated_tasks"),
    field<&ImportCoverage::kept_edited_tasks>("kept_edited_tasks"),
    field<&ImportCoverage::kept_deleted>("kept_deleted"),
    field<&ImportCoverage::adjusted>("adjusted"),
    field<&ImportCoverage::skipped>("skipped"),
    field<&ImportCoverage::errors>("errors"),
    field<&ImportCoverage::not_available>("not_available"),
    field<&ImportCoverage::possible_duplicates>("possible_duplicates"),
};
constexpr StructDef kCoverage{"struct ImportCoverage", kCoverageFields};

constexpr FieldDef kPickFields[] = {
    field<&TodayPick::kind>("kind"),
    field<&TodayPick::task>("task"),
};
constexpr StructDef kPick{"struct TodayPick", kPickFields};

// Always keeps group_id in the object as null for a list outside a group, where IfSet would drop
// the key.
constexpr FieldDef kListItemFields[] = {
    field<&ImportListItem::id>("id"),
    field<&ImportListItem::title>("title"),
    field<&ImportListItem::group_id>("group_id", Write::Always),
};
constexpr StructDef kListItem{"struct ImportListItem", kListItemFields};

// A suggestion names its lists by id and carries no titles, so a reader has to look those up.
constexpr FieldDef kGroupSuggestionFields[] = {
    field<&GroupSuggestion::name>("name"),
    field<&GroupSuggestion::list_ids>("list_ids"),
};
constexpr StructDef kGroupSuggestion{"struct GroupSuggestion", kGroupSuggestionFields};

// step, job_id, preview, coverage and error are marked Always, so their keys are present with null
// while there is no value: a reader tests for null, not for a missing key.
constexpr FieldDef kImportFields[] = {
    field<&Import::enabled>("enabled"),
    field<&Import::signed_in>("signed_in"),
    field<&Import::phase>("phase"),
    field<&Import::step>("step", Write::Always),
    field<&Import::job_id>("job_id", Write::Always),
    field<&Import::lists_fetched>("lists_fetched"),
    field<&Import::tasks_fetched>("tasks_fetched"),
    field<&Import::preview>("preview", Write::Always),
    field<&Import::coverage>("coverage", Write::Always),
    field<&Import::error>("error", Write::Always),
    field<&Import::syncing>("syncing"),
    field<&Import::can_reopen>("can_reopen"),
    field<&Import::today_picks>("today_picks"),
    field<&Import::lists>("lists"),
    field<&Import::group_suggestions>("group_suggestions"),
    field<&Import::cancelling>("cancelling"),
    field<&Import::needs_sign_in>("needs_sign_in"),
    field<&Import::refresh_seq>("refresh_seq"),
    field<&Import::answered_seq>("answered_seq"),
};
constexpr StructDef kImport{"struct variant ViewModel::Import", kImportFields};

constexpr FieldDef kExportGroupFields[] = {
    field<&ExportGroup::id>("id"),
    field<&ExportGroup::title>("title"),
    field<&ExportGroup::position>("position", Write::Always),
};
constexpr StructDef kExportGroup{"struct ExportGroup", kExportGroupFields};

// group_id ties a list to an ExportGroup by id and is null for a list in no group.
constexpr FieldDef kExportListFields[] = {
    field<&ExportList::id>("id"),
    field<&ExportList::title>("title"),
    field<&ExportList::kind>("kind"),
    field<&ExportList::group_id>("group_id", Write::Always),
    field<&ExportList::theme>("theme", Write::Always),
    field<&ExportList::position>("position", Write::Always),
};
constexpr StructDef kExportList{"struct ExportList", kExportListFields};

constexpr FieldDef kExportLabelFields[] = {
    field<&ExportLabel::id>("id"),
    field<&ExportLabel::name>("name"),
    field<&ExportLabel::color>("color", Write::Always),
};
constexpr StructDef kExportLabel{"struct ExportLabel", kExportLabelFields};

// Dates, the repeat and the position are Always, so a task without them still shows each key with
// null. Labels appear twice, as label_ids and as labels; whoever builds the task must fill both,
// since the table derives neither from the other.
constexpr FieldDef kExportTaskFields[] = {
    field<&ExportTask::id>("id"),
    field<&ExportTask::list_id>("list_id"),
    field<&ExportTask::title>("title"),
    field<&ExportTask::note>("note"),
    field<&ExportTask::done>("done"),
    field<&ExportTask::completed_at>("completed_at", Write::Always),
    field<&ExportTask::starred>("starred"),
    field<&ExportTask::in_today>("in_today"),
    field<&ExportTask::today_dates>("today_dates"),
    field<&ExportTask::due_date>("due_date", Write::Always),
    field<&ExportTask::start_date>("start_date", Write::Always),
    field<&ExportTask::reminder_at>("reminder_at", Write::Always),
    field<&ExportTask::repeat>("repeat", Write::Always),
    field<&ExportTask::label_ids>("label_ids"),
    field<&ExportTask::labels>("labels"),
    field<&ExportTask::position>("position", Write::Always),
    field<&ExportTask::created_at>("created_at", Write::Always),
};
constexpr StructDef kExportTask{"struct ExportTask", kExportTaskFields};

// Steps are not nested in their task: task_id is the sole link back, so a step whose task is
// absent from the export can't be placed.
constexpr FieldDef kExportStepFields[] = {
    field<&ExportStep::id>("id"),
    field<&ExportStep::task_id>("task_id"),
    field<&ExportStep::title>("title"),
    field<&ExportStep::done>("done"),
    field<&ExportStep::position>("position", Write::Always),
};
constexpr StructDef kExportStep{"struct ExportStep", kExportStepFields};

constexpr FieldDef kExportLinkFields[] = {
    field<&ExportLink::id>("id"),
    field<&ExportLink::task_id>("task_id"),
    field<&ExportLink::url>("url"),
    field<&ExportLink::title>("title"),
    field<&ExportLink::position>("position", Write::Always),
};
constexpr StructDef kExportLink{"struct ExportLink", kExportLinkFields};

// Describes the attached file without its content: name, size and sha256 are there, but no field
// holds the bytes or a place to fetch them from.
constexpr FieldDef kExportAttachmentFields[] = {
    field<&ExportAttachment::id>("id"),
    field<&ExportAttachment::task_id>("task_id"),
    field<&ExportAttachment::name>("name"),
    field<&ExportAttachment::mime>("mime"),
    field<&ExportAttachment::size>("size"),
    field<&ExportAttachment::sha256>("sha256"),
    field<&ExportAttachment::created_at>("created_at", Write::Always),
};
constexpr StructDef kExportAttachment{"struct ExportAttachment", kExportAttachmentFields};

// Groups, lists and labels are listed before tasks, and tasks before their steps, links and
// attachments, so references point back to an earlier array: a step's task_id to tasks, a task's
// list_id to lists.
constexpr FieldDef kExportFields[] = {
    field<&Export::version>("version"),
    field<&Export::exported_at>("exported_at"),
    field<&Export::groups>("groups"),
    field<&Export::lists>("lists"),
    field<&Export::labels>("labels"),
    field<&Export::tasks>("tasks"),
    field<&Export::steps>("steps"),
    field<&Export::links>("links"),
    field<&Export::attachments>("attachments"),
};
constexpr StructDef kExport{"struct variant ViewModel::Export", kExportFields};

}  // namespace

// These two enums are written as bare strings, so they go through plain_enum_names and not
// json_def.
std::span<const std::string_view> plain_enum_names(ImportPhase*) { return kPhases; }
std::span<const std::string_view> plain_enum_names(TodayPickKind*) { return kPickKinds; }

// Each overload returns a reference to a constant with static storage, so the caller may keep it
// for the whole run. A new struct needs its field table, its StructDef and an overload here
// together.
const StructDef& json_def(ImportPreview*) { return kPreview; }
const StructDef& json_def(ImportCounts*) { return kCounts; }
const StructDef& json_def(CodeCount*) { return kCodeCount; }
const StructDef& json_def(ImportCoverage*) { return kCoverage; }
const StructDef& json_def(TodayPick*) { return kPick; }
const StructDef& json_def(ImportListItem*) { return kListItem; }
const StructDef& json_def(GroupSuggestion*) { return kGroupSuggestion; }
const StructDef& json_def(Import*) { return kImport; }
const StructDef& json_def(ExportGroup*) { return kExportGroup; }
const StructDef& json_def(ExportList*) { return kExportList; }
const StructDef& json_def(ExportLabel*) { return kExportLabel; }
const StructDef& json_def(ExportTask*) { return kExportTask; }
const StructDef& json_def(ExportStep*) { return kExportStep; }
const StructDef& json_def(ExportLink*) { return kExportLink; }
const StructDef& json_def(ExportAttachment*) { return kExportAttachment; }
const StructDef& json_def(Export*) { return kExport; }

}  // namespace bx::model
