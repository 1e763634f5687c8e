// The plain enumerations that sharing commands carry, in their declared
// order; the texts are their only JSON form.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "command/plain_enum.h"

namespace bx {

// A member's notification choice for one shared list: "all", "assigned", "off".
enum class ListNotificationMode : uint8_t { All, Assigned, Off };

// A member's role in a shared list: "owner", "editor", "viewer".
enum class MemberRole : uint8_t { Owner, Editor, Viewer };

std::span<const std::string_view> plain_enum_names(ListNotificationMode*);
std::span<const std::string_view> plain_enum_names(MemberRole*);

}  // namespace bx
