/*
 * Describes the agents types to the JSON code as constant tables that tie each C++ member to its
 * key, instead of writing them by hand. The overloads of json_def and plain_enum_names hand the
 * tables out, chosen by a pointer parameter whose value is not read.
 */
#include "protocol/model/agents.h"

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::Write;

// In the order of AgentAccess: Read is 0, Add 1, Write 2.
constexpr std::string_view kAccess[] = {"read", "add", "write"};

// The two times are optional, and IfSet drops their keys when they hold nothing.
constexpr FieldDef kItemFields[] = {
    field<&AgentItem::id>("id"),
    field<&AgentItem::name>("name"),
    field<&AgentItem::verified>("verified"),
    field<&AgentItem::access>("access"),
    field<&AgentItem::tasks_added_30d>("tasks_added_30d"),
    field<&AgentItem::open_unchanged>("open_unchanged"),
    field<&AgentItem::connected_at>("connected_at", Write::IfSet),
    field<&AgentItem::last_used_at>("last_used_at", Write::IfSet),
};
constexpr StructDef kItem{"struct AgentItem", kItemFields};

constexpr FieldDef kReadyFields[] = {
    field<&agents_state::Ready::agents>("agents"),
    field<&agents_state::Ready::activity_available>("activity_available"),
};
constexpr FieldDef kFailedFields[] = {field<&agents_state::Failed::retryable>("retryable")};

constexpr FieldDef kReplyFields[] = {
    field<&AgentsReply::request_id>("request_id"),
    field<&AgentsReply::ok>("ok"),
    field<&AgentsReply::error>("error", Write::IfSet),
    field<&AgentsReply::revoked>("revoked"),
    field<&AgentsReply::deleted>("deleted"),
};
constexpr StructDef kReply{"struct AgentsReply", kReplyFields};

}  // namespace

std::span<const std::string_view> plain_enum_names(AgentAccess*) { return kAccess; }
const StructDef& json_def(AgentItem*) { return kItem; }
const StructDef& json_def(AgentsReply*) { return kReply; }

namespace agents_state {
const json::UnionDef& json_def(AgentsState*) {
  // The number given to each alternative is its place in the AgentsState variant, and the entries
  // stand in that same order: 3 is Ready, 4 is Failed. Inserting a state means renumbering those
  // after it. Static storage keeps the tables alive after the function returns its reference.
  static const json::VariantDef kVariants[] = {
      json::alternative<AgentsState, 0>("loading"),
      json::alternative<AgentsState, 1>("signed_out"),
      json::alternative<AgentsState, 2>("reauth_required"),
      json::alternative<AgentsState, 3>("ready", {"struct variant AgentsState::Ready", kReadyFields}),
      json::alternative<AgentsState, 4>("failed", {"struct variant AgentsState::Failed", kFailedFields}),
  };
  static const json::UnionDef kDef{"type", "internally tagged enum AgentsState", kVariants,
                                   &json::variant_index<AgentsState>};
  return kDef;
}
}  // namespace agents_state

}  // namespace bx
