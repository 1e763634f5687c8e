// The resting state of the assistants view, before anything is loaded (the
// sharing part of a list as the store keeps it is `sharing_view`). The
// services that talk to the server answer these queries from their own
// state once they hold any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/model/connection_models.h"
#include "store/sync_meta.h"

namespace bx::read {

// The secure origin of the service's web pages, until a setting names
// another (the engine's own web origin starts from it).
inline constexpr std::string_view kDefaultWebOrigin = "https://brenvox.example";

// The origin without trailing "/" characters, followed by "/mcp".
std::string mcp_endpoint_url(std::string_view web_origin);

// The assistants' state an account state gives before anything is loaded:
// signed out (anonymous, confirm), loading (signed in), or reauthorisation.
AgentsState agents_state_for(AccountState state);

model::Agents build_agents_view(AgentsState state, std::string_view web_origin);

}  // namespace bx::read
