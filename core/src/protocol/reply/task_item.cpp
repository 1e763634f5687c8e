/*
 * Gives the compact task its JSON members in a fixed order; the today view stores its tasks as
 * texts made from this table.
 */
#include "protocol/reply/task_item.h"

#include "json/read.h"

namespace bx {

namespace {

using json::field;

// due_date is the one member that can be empty, and it is then written as null rather than left
// out.
constexpr json::FieldDef kTaskItemFields[] = {
    field<&TaskItem::id>("id"),
    field<&TaskItem::list_id>("list_id"),
    field<&TaskItem::title>("title"),
    field<&TaskItem::is_done>("is_done"),
    field<&TaskItem::is_starred>("is_starred"),
    field<&TaskItem::due_date>("due_date", json::Presence::Optional),
    field<&TaskItem::steps_done>("steps_done"),
    field<&TaskItem::steps_total>("steps_total"),
    field<&TaskItem::in_today>("in_today"),
};
constexpr json::StructDef kTaskItemDef{"struct TaskItem", kTaskItemFields};

}  // namespace

const json::StructDef& json_def(TaskItem*) { return kTaskItemDef; }

}  // namespace bx
