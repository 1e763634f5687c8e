#include "read/people_views.h"

#include "hlc/iso_time.h"

namespace bx::read {

std::string mcp_endpoint_url(std::string_view web_origin) {
  while (!web_origin.empty() && web_origin.back() == '/') web_origin.remove_suffix(1);
  return std::string(web_origin) + "/mcp";
}

model::AgentsState::Kind agents_state_for(AccountState state) {
  using K = model::AgentsState::Kind;
  switch (state) {
    case AccountState::Anonymous:
    case AccountState::Confirm: return K::SignedOut;
    case AccountState::ReauthRequired: return K::ReauthRequired;
    case AccountState::Uploading:
    case AccountState::Bootstrapping:
    case AccountState::Synced: break;
  }
  return K::Loading;
}

model::Agents build_agents_view(model::AgentsState state, std::string_view web_origin) {
  model::Agents v;
  v.state = std::move(state);
  v.mcp_url = mcp_endpoint_url(web_origin);
  return v;
}

std::optional<model::SharingInfo> build_list_sharing_view(const store::SyncMeta& meta, const std::string& list_id,
                                                          const SnapList& list) {
  if (!list.role) return std::nullopt;
  model::SharingInfo info;
  info.list_id = list_id;
  info.members = clone_members(list.members);
  info.shared = list.shared;
  info.role = *list.role;
  if (list.last_synced_at) info.last_synced_at = hlc::format_iso_time_ms(*list.last_synced_at);
  if (const auto st = meta.streams.find(list_id); st != meta.streams.end()) info.access_epoch = st->second.access_epoch;
  return info;
}

}  // namespace bx::read
