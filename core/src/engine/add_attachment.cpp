// add_attachment: the picked file is copied into the blob folder before its
// row can be written, so the engine runs the command itself rather than
// through the domain's road: the receipt, the task check, the copy and the
// commit under one store lock, then the outcome folded as a data command's.
#include "attachments/blob_files.h"
#include "command/command.h"
#include "domain/access.h"
#include "domain/attachments/attachments.h"
#include "domain/commit.h"
#include "engine/dated_command.h"
#include "engine/engine.h"
#include "engine/host_events.h"

namespace bx::engine {

Result<void, DomainError> handle(Engine& e, changes::Scope& s, const cmd::AddAttachment& c) {
  const domain::CommandClock clock = command_clock(e);
  domain::AppliedCommand applied;
  {
    auto guard = e.store->lock();
    BX_LET(const std::optional<domain::Receipt> receipt, domain::lookup_request_receipt(*guard, c.request_id, clock.now));
    if (receipt) {
      s.outcome.created = receipt->created;
      return Ok{};
    }
    // The task is checked before a byte is copied.
    domain::DomainCtx ctx(*guard, clock);
    BX_TRY(domain::load_editable_task(ctx, c.task_id));
    if (!e.transfers.blob_dir) return err(DomainError::of(DomainError::Kind::AttachmentUnavailable));
    BX_LET(attachments::CopiedBlob blob, attachments::copy_attachment_file(c.source_path, *e.transfers.blob_dir));
    e.wake.today.before_commit(guard.conn());
    BX_LET(applied, domain::add_attachment_row(*guard, clock, c.task_id, c.name, c.mime,
                                                {std::move(blob.sha256), blob.size}, c.request_id));
  }
  return apply_batch_outcome(e, s, std::move(applied));
}

}  // namespace bx::engine
