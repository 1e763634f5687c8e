/*
 * Maps each TaskPatch member to its JSON key and hands out the table through json_def, whose
 * unnamed pointer parameter only selects the overload.
 */
#include "command/task_patch.h"

namespace bx {

namespace {
using json::field;
using json::Presence;

// Each entry is OptionalDefaulted, so a patch may carry just one key.
constexpr json::FieldDef kTaskPatchFields[] = {
    field<&TaskPatch::title>("title", Presence::OptionalDefaulted),
    field<&TaskPatch::note>("note", Presence::OptionalDefaulted),
    field<&TaskPatch::is_starred>("is_starred", Presence::OptionalDefaulted),
    field<&TaskPatch::due_date>("due_date", Presence::OptionalDefaulted),
    field<&TaskPatch::reminder_at>("reminder_at", Presence::OptionalDefaulted),
};
constexpr json::StructDef kTaskPatchDef{"struct TaskPatch", kTaskPatchFields};
}  // namespace

const json::StructDef& json_def(TaskPatch*) { return kTaskPatchDef; }

}  // namespace bx
