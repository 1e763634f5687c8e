// The sharing service: list sharing, share-link joins and push devices. A
// share-link join is answered by the server at once, but the joined list
// only arrives with a later sync; the join waits for it here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"

namespace bx::changes {
struct Scope;
}

namespace bx::sharing {

using Status = Result<void, DomainError>;

struct Sharing {
  std::optional<std::string> awaited_list_id;  // the list a join waits for
  bool joining = false;
  std::optional<int64_t> join_deadline;
  std::optional<uint64_t> join_session;  // the sync session that should bring the list
  std::optional<std::string> last_joined_list_id;
  std::optional<std::string> share_error;

  // Whether that list is in the store and live. Nothing is ever awaited
  // before a join can be made, so the stand-in answers no.
  Result<bool, DomainError> joined_list_arrived(changes::Scope& s, const std::string& list_id);

  // The after-command step of a pending join: it ends when the list
  // arrived, and fails when its deadline passed or the sync it waited for
  // ended badly. Either end marks the join preview.
  Status settle_pending_join(changes::Scope& s);

  // The commands the route table gives the sharing service: list sharing,
  // share links, members and push devices. Without a session each is
  // refused.
#define BX_OWNED_Sharing(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"
};

}  // namespace bx::sharing
