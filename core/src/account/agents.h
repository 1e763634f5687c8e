// The assistants connected to the account (outside programs that reach the
// user's tasks through the service): the engine lists them and disconnects
// one or all of them. Their state lives in memory and is reset with the
// session; every request carries the assistants generation, and a list load
// also its load number, so that answers of an earlier session or an earlier
// load are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "net/queue.h"
#include "protocol/model/agents.h"
#include "store/sync_meta.h"

namespace bx::account {

struct Agents {
  std::optional<AgentsState> list;     // none: not loaded
  std::optional<std::string> pending;  // the request id of the disconnect under way
  std::optional<AgentsReply> result;   // the last finished disconnect
  uint64_t generation = 0;             // raised when the state is reset
  uint64_t load_seq = 0;               // raised by every list load
};

// Whether the assistants can be asked for: the account must sync with a
// session that is not blocked.
enum class AgentsAvailability : uint8_t { Usable, ReauthRequired, SignedOut };
AgentsAvailability agents_availability(store::AccountState state, const net::Queue& net);

// "write" for any of "decisions:write", "tasks:delete", "tasks:write"; else
// "read" for "tasks:read"; else "add" for "tasks:create"; else "read".
AgentAccess agent_access_level(std::span<const std::string> scopes);

// The next assistant of the answer's "agents" from `pos` on, passing over
// elements without an id (a text not blank once trimmed): the id cut to 64
// characters, the name to 40 ("Agent" when missing or blank), counts
// capped at 32 bits and 0 unless non-negative integers. None at the end.
std::optional<AgentItem> read_agents(const json::Array& agents, size_t& pos);

// A non-negative integer capped at 32 bits; 0 for anything else.
uint32_t read_count(const json::Value* v);

}  // namespace bx::account
