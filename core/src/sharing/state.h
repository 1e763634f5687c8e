// The sharing service's state in memory: what is known and under way per
// list, the member request waiting for a reload, and the share-link join.
// Nothing of it survives a restart. The pending join token (a capability:
// it goes to the server only in request bodies, to the host only in the
// join preview view) lives in the account record alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/sharing/sharing_state.h"

namespace bx::sharing {

// One list the user looked at or acted on; kept until the sharing state is
// reset (a session starts or ends).
struct ListSharingEntry {
  std::optional<SharingState> state;  // the last sharing load
  std::optional<std::string> error;   // the last failure's sharing error code
  // Under way: a share-link creation's request id, "stopping" or "leaving".
  std::optional<std::string> pending;
  std::optional<std::string> status;  // "stopped" or "left" once that succeeded
  bool loading = false;               // a sharing load is out
};

// A change of a list's members the user asked for.
struct MemberChange {
  enum class Kind : uint8_t { ChangeRole, Remove, Leave };
  Kind kind = Kind::Leave;
  std::string user_id;                  // ChangeRole, Remove
  MemberRole role = MemberRole::Owner;  // ChangeRole
  bool operator==(const MemberChange&) const = default;
};

// A member request that waits for the list's sharing to be loaded again,
// then goes out once more.
struct PendingMemberRetry {
  std::string list_id;
  MemberChange change;
  uint64_t load_sequence = 0;  // of the reload it waits for
};

// The preview of a share link and the join: the join's request is answered
// at once, but the list itself arrives with a later sync, which the join
// waits for (until `join_deadline`, or a failed sync from
// `session_threshold` on).
struct JoinState {
  bool preview_loading = false;
  std::optional<LinkPreview> preview;  // kept while a new preview is out
  bool joining = false;
  std::optional<std::string> awaited_list_id;
  std::optional<int64_t> join_deadline;
  std::optional<uint64_t> session_threshold;
  std::optional<std::string> joined_list_id;  // present in the store
  std::optional<std::string> join_error;
};

}  // namespace bx::sharing
