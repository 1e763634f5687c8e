// The assistants connected to the account as the engine keeps them and the
// agents view shows them: the state of their list, each assistant, and the
// result of the last disconnect.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/fwd.h"

namespace bx {

// What an assistant may do with the user's tasks: "read", "add", "write".
enum class AgentAccess : uint8_t { Read, Add, Write };
std::span<const std::string_view> plain_enum_names(AgentAccess*);

struct AgentItem {
  std::string id;
  std::string name;
  bool verified = false;
  AgentAccess access = AgentAccess::Read;
  uint32_t tasks_added_30d = 0;
  uint32_t open_unchanged = 0;  // of those, still open and unchanged
  std::optional<int64_t> connected_at;  // ms since the epoch
  std::optional<int64_t> last_used_at;
  bool operator==(const AgentItem&) const = default;
};

namespace agents_state {
struct Loading {
  bool operator==(const Loading&) const = default;
};
struct SignedOut {
  bool operator==(const SignedOut&) const = default;
};
struct ReauthRequired {
  bool operator==(const ReauthRequired&) const = default;
};
struct Ready {
  std::vector<AgentItem> agents;
  bool activity_available = true;
  bool operator==(const Ready&) const = default;
};
struct Failed {
  bool retryable = false;
  bool operator==(const Failed&) const = default;
};
}  // namespace agents_state

const json::StructDef& json_def(AgentItem*);

using AgentsState = std::variant<agents_state::Loading, agents_state::SignedOut, agents_state::ReauthRequired,
                                 agents_state::Ready, agents_state::Failed>;

namespace agents_state {
// Written as {"type": state, ...}; found through the alternatives' namespace.
const json::UnionDef& json_def(AgentsState*);
}  // namespace agents_state

// A finished disconnect.
struct AgentsReply {
  std::string request_id;
  bool ok = false;
  std::optional<std::string> error;
  uint32_t revoked = 0;  // assistants disconnected
  uint32_t deleted = 0;  // tasks removed with them
  bool operator==(const AgentsReply&) const = default;
};
const json::StructDef& json_def(AgentsReply*);

}  // namespace bx
