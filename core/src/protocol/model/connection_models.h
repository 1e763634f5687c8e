// The view models of the account's connections with others: the connected
// assistants, one list's sharing screen and the preview of a share link
// before joining. Their data lives in the engine's state; members without a
// value are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/fwd.h"
#include "protocol/model/agents.h"
#include "protocol/sharing/sharing_state.h"

namespace bx::model {

struct Agents {
  static constexpr std::string_view kType = "agents";
  AgentsState state = agents_state::Loading{};
  std::string mcp_url;
  std::optional<std::string> busy;   // the disconnect under way
  std::optional<AgentsReply> reply;  // the last finished one
  bool needs_load = false;           // written only when true
  uint32_t session_gen = 0;          // written only when not 0
  bool operator==(const Agents&) const = default;
};

struct ListSharing {
  static constexpr std::string_view kType = "list_sharing";
  std::string list_id;
  bool loading = false;
  std::optional<SharingState> info;
  std::optional<std::string> error;
  std::optional<std::string> busy;              // what is under way
  std::optional<std::string> completed_action;  // "stopped" or "left"
  bool operator==(const ListSharing&) const = default;
};

struct JoinPreview {
  static constexpr std::string_view kType = "join_preview";
  bool loading = false;
  bool joining = false;
  bool signed_in = false;
  std::optional<std::string> pending_token;
  std::optional<LinkPreview> preview;
  std::optional<std::string> joined_list_id;
  std::optional<std::string> error;
  bool operator==(const JoinPreview&) const = default;
};

const json::StructDef& json_def(Agents*);
const json::StructDef& json_def(ListSharing*);
const json::StructDef& json_def(JoinPreview*);

}  // namespace bx::model
