/*
 * Turns an account state and a web origin into the assistants view shown before anything is
 * loaded.
 */
#include "read/people_views.h"

namespace bx::read {

std::string mcp_endpoint_url(std::string_view web_origin) {
  while (!web_origin.empty() && web_origin.back() == '/') web_origin.remove_suffix(1);
  return std::string(web_origin) + "/mcp";
}

AgentsState agents_state_for(AccountState state) {
  // Without a default case, compilers that check enum switches can point out a state added later;
  // until handled, it would give Loading.
  switch (state) {
    case AccountState::Anonymous:
    case AccountState::Confirm: return agents_state::SignedOut{};
    case AccountState::ReauthRequired: return agents_state::ReauthRequired{};
    case AccountState::Uploading:
    case AccountState::Bootstrapping:
    case AccountState::Synced: break;
  }
  return agents_state::Loading{};
}

model::Agents build_agents_view(AgentsState state, std::string_view web_origin) {
  model::Agents v;
  v.state = std::move(state);
  v.mcp_url = mcp_endpoint_url(web_origin);
  return v;
}

}  // namespace bx::read
