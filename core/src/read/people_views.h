// The resting state of the views of the account's connections: the
// assistants view before anything is loaded and the sharing part of a list
// as the stored sync streams and members give it. The services that talk
// to the server answer these queries from their own state once they hold
// any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/model/people_model.h"
#include "read/snapshot.h"
#include "store/sync_meta.h"

namespace bx::read {

// The secure origin of the service's web pages, until a setting names
// another.
inline constexpr std::string_view kDefaultWebOrigin = "https://app.bx.example";

// The origin without trailing "/" characters, followed by "/mcp".
std::string mcp_endpoint_url(std::string_view web_origin);

// The assistants' state an account state gives before anything is loaded:
// signed out (anonymous, confirm), loading (signed in), or reauthorisation.
model::AgentsState::Kind agents_state_for(AccountState state);

model::Agents build_agents_view(model::AgentsState state, std::string_view web_origin);

// None when the list has no sync stream (no member role).
std::optional<model::SharingInfo> build_list_sharing_view(const store::SyncMeta& meta, const std::string& list_id,
                                                          const SnapList& list);

}  // namespace bx::read
