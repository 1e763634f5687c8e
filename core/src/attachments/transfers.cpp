#include "attachments/transfers.h"

#include "changes/scope.h"

namespace bx::attachments {

Status Transfers::sweep_blobs(changes::Scope&) { return Ok{}; }

Status Transfers::sweep_blobs_once(changes::Scope& s) {
  if (!blob_dir || blobs_swept) return Ok{};
  blobs_swept = true;
  return sweep_blobs(s);
}

Status Transfers::pump_attachment_transfers(changes::Scope&) { return Ok{}; }

#define BX_OWNED_Attachments(N) BX_NOT_READY_HANDLER(Transfers, N)
#include "command/owned.inc"

}  // namespace bx::attachments
