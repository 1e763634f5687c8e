// The view models of tasks that are not plain task lists: the suggestions
// for planning the day, the search results, and one task's detail.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "days/rel_day.h"
#include "json/fwd.h"
#include "protocol/model/list_blocks.h"
#include "protocol/model/task_blocks.h"
#include "protocol/model/view_task.h"

namespace bx::model {

// Why tasks are suggested, in display order; {"type":...}.
enum class SuggestionKind : uint8_t { Yesterday, Overdue, Due, Agents, Earlier };

struct SuggestionSection {
  SuggestionKind kind = SuggestionKind::Yesterday;
  std::vector<ViewTask> tasks;
};

struct Suggestions {
  std::string day;
  std::string yesterday;
  std::vector<SuggestionSection> sections;
  uint32_t count = 0;
};

// What of a task matched the search; a step match names the matching step
// titles, in step order.
struct SearchMatch {
  enum class Kind : uint8_t { Title, Note, Step, Label };
  Kind kind = Kind::Title;
  std::vector<std::string_view> titles;  // Step only
  bool operator==(const SearchMatch&) const = default;
};

struct SearchHit {
  ViewTask task;
  SearchMatch matched;
};

struct SearchGroup {
  std::string_view list_id;
  std::string_view list_title;
  bool inbox = false;
  std::vector<SearchHit> hits;
};

// Why there is nothing to show; {"type":...}.
enum class SearchEmpty : uint8_t { Hint, NoMatch };

struct Search {
  std::string query;
  std::vector<SearchGroup> groups;
  std::vector<SearchHit> done;
  std::optional<SearchEmpty> empty;
};

// The list that holds a task, as the detail shows it.
struct TaskListRef {
  std::string id;
  std::string title;
  ListKind kind = ListKind::List;
  std::string route;  // "inbox" for the inbox, else the list id
  bool operator==(const TaskListRef&) const = default;
};

// A block written by its own writer, kept as its JSON text.
struct JsonText {
  std::string text;
  bool operator==(const JsonText&) const = default;
};

struct Reminder {
  int64_t at = 0;  // ms since the epoch
  std::string day;
  days::RelDay rel;
  bool operator==(const Reminder&) const = default;
};

// One task with everything its sheet shows. The repeat summary and sheet
// are kept as the JSON texts their own writers made.
struct TaskDetail {
  std::string id;
  std::string title;
  bool done = false;
  std::optional<int64_t> completed_at;
  bool starred = false;
  bool in_today = false;
  TaskListRef list;
  std::vector<StepItem> steps;
  uint32_t steps_done = 0;
  std::optional<std::string> due_date;
  std::optional<days::RelDay> due;
  std::optional<std::string> start_date;
  bool overdue = false;
  std::optional<Reminder> reminder;
  std::optional<std::string> repeat;
  std::optional<JsonText> repeat_summary;
  std::optional<JsonText> repeat_sheet;
  std::vector<std::string> labels;
  std::vector<std::string> label_ids;
  std::string note;
  std::vector<NoteConflictItem> note_conflicts;
  std::vector<LinkItem> links;
  std::vector<AttachmentItem> attachments;
  std::optional<int64_t> created_at;
  std::optional<std::string> created_day;
  std::optional<AddedBy> added_by;
  std::optional<std::string> assignee_user_id;  // left out when none
  std::optional<std::string> assignee_name;     // left out when none
  std::optional<QuestionItem> question;         // left out when none
};

struct Task {
  std::optional<TaskDetail> task;  // null when no live task has the id
};

// Kinds and the empty marker are written {"type":...}; a step match also
// carries its "titles". In the detail every member is written (absent ones
// as null) but the assignee's and the question, left out when absent.
const json::UnionDef& json_def(SuggestionKind*);
const json::UnionDef& json_def(SearchEmpty*);
const json::UnionDef& json_def(SearchMatch*);
const json::StructDef& json_def(SuggestionSection*);
const json::StructDef& json_def(Suggestions*);
const json::StructDef& json_def(SearchHit*);
const json::StructDef& json_def(SearchGroup*);
const json::StructDef& json_def(Search*);
const json::StructDef& json_def(TaskListRef*);
const json::StructDef& json_def(Reminder*);
const json::StructDef& json_def(TaskDetail*);
const json::StructDef& json_def(Task*);

}  // namespace bx::model
