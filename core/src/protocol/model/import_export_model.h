// The view models that carry whole datasets: the import's progress, preview,
// report and follow-ups, and the export of the user's own data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/fwd.h"
#include "protocol/model/view_task.h"

namespace bx::model {

// Where an import stands, in its declared order; a bare string.
enum class ImportPhase : uint8_t { Idle, Connecting, Consent, Exchanging, Running, Preview, Applying, Done, Failed };

// The counters are plain numbers, so a preview that found nothing is all zeros, while an empty
// Import::preview means there is no preview at all. The defaulted comparison takes in a new member
// by itself.
struct ImportPreview {
  uint32_t account_lists = 0;
  uint32_t account_tasks = 0;
  uint32_t new_lists = 0;
  uint32_t new_tasks = 0;
  uint32_t updated_tasks = 0;
  uint32_t edited_kept = 0;
  bool overwrite_warning = false;
  bool operator==(const ImportPreview&) const = default;
};

struct ImportCounts {
  // Each name needs its own = 0: an initializer belongs to one declarator, not to the whole line,
  // and a count without it would start indeterminate in a default-initialized object.
  uint32_t lists = 0, tasks = 0, completed_tasks = 0, steps = 0, notes = 0, labels = 0, links = 0,
           attachments = 0, reminders = 0, repeats = 0, starred = 0;
  bool operator==(const ImportCounts&) const = default;
};

struct CodeCount {
  std::string code;
  uint32_t count = 0;
  bool operator==(const CodeCount&) const = default;
};

// Updated and kept tasks have counters of their own beside the per-kind counts in imported. The
// code lists compare element by element in order, so {a:1, b:2} and {b:2, a:1} are not equal, and
// the type does not merge repeated codes.
struct ImportCoverage {
  ImportCounts imported;
  uint32_t updated_tasks = 0;
  uint32_t kept_edited_tasks = 0;
  uint32_t kept_deleted = 0;
  std::vector<CodeCount> adjusted;
  std::vector<CodeCount> skipped;
  std::vector<CodeCount> errors;
  std::vector<std::string> not_available;
  uint32_t possible_duplicates = 0;
  bool operator==(const ImportCoverage&) const = default;
};

// Why an imported task is proposed for Today, in its declared order; a bare
// string.
enum class TodayPickKind : uint8_t { Overdue, Due, Reminder, Starred };

// This has no operator==, so a defaulted comparison on Import, which holds these in today_picks,
// would be deleted.
struct TodayPick {
  TodayPickKind kind = TodayPickKind::Overdue;
  ViewTask task;
};

struct ImportListItem {
  std::string id;
  std::string title;
  std::optional<std::string> group_id;
  bool operator==(const ImportListItem&) const = default;
};

struct GroupSuggestion {
  std::string name;
  std::vector<std::string> list_ids;
  bool operator==(const GroupSuggestion&) const = default;
};

// The phase and the optional parts are independent members: nothing here ties preview to
// ImportPhase::Preview or error to Failed, so code that moves the phase must also set or clear
// them.
struct Import {
  bool enabled = false;
  bool signed_in = false;
  ImportPhase phase = ImportPhase::Idle;
  std::optional<std::string> step;
  std::optional<std::string> job_id;
  uint32_t lists_fetched = 0;
  uint32_t tasks_fetched = 0;
  std::optional<ImportPreview> preview;
  std::optional<ImportCoverage> coverage;
  std::optional<std::string> error;
  bool syncing = false;
  bool can_reopen = false;
  std::vector<TodayPick> today_picks;
  std::vector<ImportListItem> lists;
  std::vector<GroupSuggestion> group_suggestions;
  bool cancelling = false;
  bool needs_sign_in = false;
  uint32_t refresh_seq = 0;
  uint32_t answered_seq = 0;
};

struct ExportGroup {
  std::string id;
  std::string title;
  std::optional<std::string> position;
  bool operator==(const ExportGroup&) const = default;
};

struct ExportList {
  std::string id;
  std::string title;
  std::string kind;
  std::optional<std::string> group_id;
  std::optional<std::string> theme;
  std::optional<std::string> position;
  bool operator==(const ExportList&) const = default;
};

struct ExportLabel {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  bool operator==(const ExportLabel&) const = default;
};

// Texts are views into the snapshot the model keeps alive.
struct ExportTask {
  // The string_view members own nothing. Copying a task copies only pointers and lengths, so a
  // copy is bound to the snapshot's lifetime just as the original is.
  std::string_view id;
  std::string_view list_id;
  std::string_view title;
  std::string_view note;
  bool done = false;
  std::optional<int64_t> completed_at;
  bool starred = false;
  bool in_today = false;
  // The dates are owned strings, as is position below, so these two stay valid without the
  // snapshot.
  std::vector<std::string> today_dates;
  std::optional<std::string_view> due_date;
  std::optional<std::string_view> start_date;
  std::optional<int64_t> reminder_at;
  std::optional<std::string_view> repeat;
  // Both spans borrow as well: the strings must lie side by side in memory and must not be moved
  // or resized while the task is in use. std::span has no operator==, which rules out the
  // defaulted comparison the other export records have.
  std::span<const std::string> label_ids;
  std::span<const std::string> labels;
  std::optional<std::string> position;
  std::optional<int64_t> created_at;
};

// Steps, links and attachments sit in flat arrays beside the tasks rather than inside them, so
// task_id is what ties each one to its task.
struct ExportStep {
  std::string id;
  std::string task_id;
  std::string title;
  bool done = false;
  std::optional<std::string> position;
  bool operator==(const ExportStep&) const = default;
};

struct ExportLink {
  std::string id;
  std::string task_id;
  std::string url;
  std::string title;
  std::optional<std::string> position;
  bool operator==(const ExportLink&) const = default;
};

// Describes the attachment without its bytes, for which there is no member. created_at is text
// here, unlike the integer in ExportTask.
struct ExportAttachment {
  std::string id;
  std::string task_id;
  std::string name;
  std::string mime;
  uint32_t size = 0;
  std::string sha256;
  std::optional<std::string> created_at;
  bool operator==(const ExportAttachment&) const = default;
};

// Most of the arrays own their data, but tasks borrows, so the whole export has to be written out
// while the snapshot is still alive.
struct Export {
  uint32_t version = 1;
  int64_t exported_at = 0;
  std::vector<ExportGroup> groups;
  std::vector<ExportList> lists;
  std::vector<ExportLabel> labels;
  std::vector<ExportTask> tasks;
  std::vector<ExportStep> steps;
  std::vector<ExportLink> links;
  std::vector<ExportAttachment> attachments;
};

// The phase and a pick's kind are bare strings; every member is written,
// absent ones as null.
std::span<const std::string_view> plain_enum_names(ImportPhase*);
std::span<const std::string_view> plain_enum_names(TodayPickKind*);
// The pointer's type selects the overload, which lets generic JSON code find the layout of a type
// without an object of that type.
const json::StructDef& json_def(ImportPreview*);
const json::StructDef& json_def(ImportCounts*);
const json::StructDef& json_def(CodeCount*);
const json::StructDef& json_def(ImportCoverage*);
const json::StructDef& json_def(TodayPick*);
const json::StructDef& json_def(ImportListItem*);
const json::StructDef& json_def(GroupSuggestion*);
const json::StructDef& json_def(Import*);
const json::StructDef& json_def(ExportGroup*);
const json::StructDef& json_def(ExportList*);
const json::StructDef& json_def(ExportLabel*);
const json::StructDef& json_def(ExportTask*);
const json::StructDef& json_def(ExportStep*);
const json::StructDef& json_def(ExportLink*);
const json::StructDef& json_def(ExportAttachment*);
const json::StructDef& json_def(Export*);

}  // namespace bx::model
