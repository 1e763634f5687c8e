/*
 * Maps the blocks that hang off a task to JSON through constant tables: a field table binds struct
 * members to keys in output order, and a record definition joins that table to a type name. The
 * overloads at the end choose a definition by the type of an unnamed pointer argument, which is
 * never read. The tables have static storage, so the returned references and span stay valid for
 * the whole run.
 */
#include "protocol/model/task_blocks.h"

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::Write;

// The names stand in the order of AttachmentState's values, so Remote = 3 pairs with "remote" at
// index 3. Adding or moving a state means changing both.
constexpr std::string_view kAttachmentStates[] = {"local", "blocked", "uploaded", "remote", "missing"};

constexpr FieldDef kStepFields[] = {
    field<&StepItem::id>("id"),
    field<&StepItem::title>("title"),
    field<&StepItem::done>("done"),
};
constexpr StructDef kStep{"struct StepItem", kStepFields};

constexpr FieldDef kLinkFields[] = {
    field<&LinkItem::id>("id"),
    field<&LinkItem::url>("url"),
    field<&LinkItem::title>("title"),
    field<&LinkItem::host>("host"),
};
constexpr StructDef kLink{"struct LinkItem", kLinkFields};

constexpr FieldDef kAttachmentFields[] = {
    field<&AttachmentItem::id>("id"),
    field<&AttachmentItem::name>("name"),
    field<&AttachmentItem::content_type>("mime"),
    field<&AttachmentItem::size>("size"),
    field<&AttachmentItem::state>("state"),
};
constexpr StructDef kAttachment{"struct AttachmentItem", kAttachmentFields};

// A null step_id says the conflict is about the task's own note, so the key is kept even when
// there is no step.
constexpr FieldDef kConflictFields[] = {
    field<&NoteConflictItem::id>("id"),
    field<&NoteConflictItem::task_id>("task_id"),
    field<&NoteConflictItem::step_id>("step_id", Write::Always),
    field<&NoteConflictItem::text>("text"),
};
constexpr StructDef kConflict{"struct NoteConflictItem", kConflictFields};

// The last three keys drop out independently: an unanswered question that can expire has state,
// options and expires_at only.
constexpr FieldDef kQuestionFields[] = {
    field<&QuestionItem::state>("state"),
    field<&QuestionItem::options>("options"),
    field<&QuestionItem::answer>("answer", Write::IfSet),
    field<&QuestionItem::answered_at>("answered_at", Write::IfSet),
    field<&QuestionItem::expires_at>("expires_at", Write::IfSet),
};
constexpr StructDef kQuestion{"struct TaskQuestion", kQuestionFields};

constexpr FieldDef kAddedByFields[] = {
    field<&AddedBy::agent>("agent"),
    field<&AddedBy::project>("project", Write::Always),
    field<&AddedBy::created_at>("created_at", Write::Always),
    field<&AddedBy::link>("link", Write::Always),
};
constexpr StructDef kAddedBy{"struct AddedBy", kAddedByFields};

}  // namespace

std::span<const std::string_view> plain_enum_names(AttachmentState*) { return kAttachmentStates; }

const StructDef& json_def(StepItem*) { return kStep; }
const StructDef& json_def(LinkItem*) { return kLink; }
const StructDef& json_def(AttachmentItem*) { return kAttachment; }
const StructDef& json_def(NoteConflictItem*) { return kConflict; }
const StructDef& json_def(QuestionItem*) { return kQuestion; }
const StructDef& json_def(AddedBy*) { return kAddedBy; }

}  // namespace bx
