// The attachments service: moving attachment bytes between the blob folder
// beside the database and the server, with the host doing the transfers.
// Nothing is uploaded or downloaded before a sign-in, and the sweep of
// unused blob files has nothing to remove from a store that never had one.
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

namespace bx::attachments {

using Status = Result<void, DomainError>;

struct Transfers {
  std::optional<int64_t> retry_wake;  // the earliest retry of a failed transfer
  std::optional<std::string> blob_dir;
  bool blobs_swept = false;

  // Removes blob files that no attachment names, and old tombstones.
  Status sweep_blobs(changes::Scope& s);
  // The first clock after opening with a blob folder sweeps it, once.
  Status sweep_blobs_once(changes::Scope& s);
  // Starts or retries uploads and downloads.
  Status pump_attachment_transfers(changes::Scope& s);
  // The session ended: the transfers in flight and their retries are
  // forgotten.
  void forget_transfers() { retry_wake.reset(); }

  // The commands the route table gives the attachments service: adding and
  // opening attachments and the host's transfer reports. Adding needs the
  // blob copy and the transfers a session; until they land each is refused.
#define BX_OWNED_Attachments(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"
};

}  // namespace bx::attachments
