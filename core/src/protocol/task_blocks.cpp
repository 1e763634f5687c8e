/*
 * Names an AttachmentState by using its value as an index, so the table must follow the enum's
 * order.
 */
#include "protocol/task_blocks.h"

namespace bx {

namespace {
constexpr std::string_view kAttachmentStates[] = {"local", "blocked", "uploaded", "remote", "missing"};
}  // namespace

std::string_view attachment_state_name(AttachmentState s) { return kAttachmentStates[size_t(s)]; }

}  // namespace bx
