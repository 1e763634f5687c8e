// The blocks that hang off tasks in the task detail and the sync view: steps,
// links, attachments with their transfer state, open note conflicts, an
// assistant's question and the assistant that added the task.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/fwd.h"
#include "protocol/model/view_task.h"

namespace bx {

// Where an attachment's bytes are, in its declared order; a bare string
// ("local", "blocked", "uploaded", "remote", "missing").
enum class AttachmentState : uint8_t { Local = 0, Blocked = 1, Uploaded = 2, Remote = 3, Missing = 4 };

struct StepItem {
  std::string id;
  std::string title;
  bool done = false;
  bool operator==(const StepItem&) const = default;
};

struct LinkItem {
  std::string id;
  std::string url;
  std::string title;
  std::string host;
  bool operator==(const LinkItem&) const = default;
};

struct AttachmentItem {
  std::string id;
  std::string name;
  std::string content_type;  // written as "mime"
  uint32_t size = 0;
  AttachmentState state = AttachmentState::Missing;
  bool operator==(const AttachmentItem&) const = default;
};

// An unresolved conflict between two versions of a note: of the task's own
// note, or of one of its steps' (step_id set).
struct NoteConflictItem {
  std::string id;
  std::string task_id;
  std::optional<std::string> step_id;
  std::string text;  // the version that lost
  bool operator==(const NoteConflictItem&) const = default;
};

// An assistant's question as the detail shows it, its state already decided.
struct QuestionItem {
  QuestionState state = QuestionState::Open;
  std::vector<std::string> options;
  std::optional<std::string> answer;        // left out when none
  std::optional<int64_t> answered_at;       // left out when none
  std::optional<int64_t> expires_at;        // left out when none
  bool operator==(const QuestionItem&) const = default;
};

// The assistant that added a task.
struct AddedBy {
  std::string agent;
  std::optional<std::string> project;
  std::optional<int64_t> created_at;
  std::optional<LinkItem> link;
  bool operator==(const AddedBy&) const = default;
};

// Attachment states are bare strings; the records objects, keys in the
// order of their members ("mime" for the content type; a conflict's
// step_id, an assistant's project, time and link written as null when
// absent; a question's answer and times left out).
std::span<const std::string_view> plain_enum_names(AttachmentState*);
const json::StructDef& json_def(StepItem*);
const json::StructDef& json_def(LinkItem*);
const json::StructDef& json_def(AttachmentItem*);
const json::StructDef& json_def(NoteConflictItem*);
const json::StructDef& json_def(QuestionItem*);
const json::StructDef& json_def(AddedBy*);

}  // namespace bx
