// Attachment rows. An attachment is a file the user attached to a task; its
// bytes live in the blob folder under their digest (attachments/), its row
// says which task it belongs to and how to show it. Adding one is run by the
// engine, which copies the picked file into the blob folder before the row
// can be written; deleting one is a data command with undo (handlers.h), and
// its blob file stays for the undo and the sweep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/context.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/handle.h"

namespace bx::domain {

struct AttachmentBlob {
  std::string sha256;  // as the copy computed it
  uint32_t size = 0;
};

// Writes and commits a new attachment row of a live task the user may edit
// (NotFound, ViewerReadOnly): the cleaned name and content type, the blob,
// created now, state "local" (to be uploaded). The receipt's created id is
// the attachment's. The caller holds the store lock and has looked the
// request id up among the receipts.
DomainResult<AppliedCommand> add_attachment_row(store::StoreState& store, const CommandClock& clock,
                                                std::string_view task_id, std::string_view name,
                                                std::string_view mime, const AttachmentBlob& blob,
                                                std::string_view request_id);

}  // namespace bx::domain
