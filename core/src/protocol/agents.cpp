/*
 * Gives AgentAccess its JSON names; the pointer only selects the overload.
 */
#include "protocol/agents.h"

namespace bx {

namespace {
constexpr std::string_view kAccess[] = {"read", "add", "write"};
}  // namespace

std::span<const std::string_view> plain_enum_names(AgentAccess*) { return kAccess; }

}  // namespace bx
