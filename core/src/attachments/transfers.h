// The attachments service: moving attachment bytes between the blob folder
// beside the database and the server. The engine never moves bytes itself:
// the pump hands the host `upload_file` and `download_file` effects, and the
// host reports each result back as a command (file_uploaded,
// file_downloaded, file_transfer_failed, file_open_failed).
//
// Uploads go one at a time, downloads all at once; both need a session and
// an account past its first sign-in steps. An upload waits until its
// attachment row reached the server when its list has a sync stream. A
// failure the host may retry waits 1, 2, 4 … 64 s, then 120 s for every
// later one; the earliest retry is the engine's wake request
// (`retry_wake`). Nothing of the transfers survives a restart: local rows
// are queued again by the first pump, downloads when the user opens again.
//
// An attachment row the transfers cannot serve (a digest that is no blob
// name, a size over the limit, an id of its own or of its list that cannot
// be a path segment, net::path_segment) is left aside: a download of it is
// given up with the row marked missing, an upload marked failed, so that
// it never fails a later command's reply nor goes to another address. A
// download whose bytes do not match its digest is removed from the blob
// folder before it is retried, so no content address ever holds other
// bytes. A transfer whose row's digest changed while it was in flight
// (another device replaced the file) ends with its result, whatever that
// is, and the transfer the new digest needs starts instead.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "protocol/outcome/auth.h"
#include "store/attachment.h"
#include "store/sync_meta.h"

namespace bx::changes {
struct Scope;
}
namespace bx::net {
struct Queue;
}
namespace bx::sync {
struct Service;
}

namespace bx::attachments {

using Status = Result<void, DomainError>;

// One transfer of one attachment.
struct AttachmentTransfer {
  enum class State : uint8_t {
    Queued,    // wanted; the next pump may start it
    InFlight,  // its effect is with the host
    RetryAt,   // failed retryably; may start again from `at`
    Failed,    // failed for good; never started again
  };
  State state = State::Queued;
  std::string digest;  // InFlight: the sha256 it moves
  int64_t at = 0;      // RetryAt: ms since the epoch
  uint8_t tries = 0;   // failed attempts before this one
  uint64_t size = 0;   // InFlight: the bytes it moves
  bool operator==(const AttachmentTransfer&) const = default;
};
// By attachment id, bytewise.
using TransferMap = std::map<std::string, AttachmentTransfer, std::less<>>;

// Where on the server an attachment's bytes live: all three or none.
struct TransferTarget {
  std::optional<std::string> list_id;
  std::optional<std::string> access_epoch;
  std::optional<std::string> url_path;  // "/v1/lists/{list}/attachments/{id}/bytes"
};

// The wait before the next attempt after `tries` failures: 1 s doubling,
// at most 120 s.
int64_t retry_delay_ms(uint8_t tries);

struct Transfers {
  Transfers(net::Queue& net, sync::Service& sync) : net(net), sync(sync) {}
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  net::Queue& net;
  sync::Service& sync;

  std::optional<int64_t> retry_wake;  // the earliest retry of a waiting transfer
  std::optional<std::string> blob_dir;
  bool blobs_swept = false;
  TransferMap uploads;
  TransferMap downloads;

  // Purges old tombstones, then removes the blob files that no attachment
  // row names and no transfer moves.
  Status sweep_blobs(changes::Scope& s);
  // The first clock after opening with a blob folder sweeps it, once.
  Status sweep_blobs_once(changes::Scope& s);
  // Starts the due downloads and at most one upload; leaves the earliest
  // retry in `retry_wake`.
  Status pump_attachment_transfers(changes::Scope& s);
  // The session ended: the transfers and their retries are forgotten.
  void forget_transfers();

  // The credentials the host attaches to a transfer; none without a usable
  // session or before the account syncs.
  Result<std::optional<Auth>, DomainError> transfer_auth(changes::Scope& s);
  // The live attachment; none when missing or tombstoned.
  Result<std::optional<store::AttachmentRecord>, DomainError> load_attachment(changes::Scope& s,
                                                                              std::string_view id);
  // Writes the row's local state (tombstones too) and marks its task's view;
  // nothing when the state is already that.
  Status set_attachment_state(changes::Scope& s, std::string_view id, store::AttachmentState state);
  // The list, its stream's access epoch and the bytes' path, when the task's
  // list has a stream; none when the attachment's id, or the list's when it
  // has a stream, cannot be a path segment (the bytes have no address).
  // `streams`, when given, keeps the sync streams read for the first call
  // for the later ones of the same pump run.
  using StreamCache = std::optional<store::StreamMap<store::SyncStream>>;
  Result<std::optional<TransferTarget>, DomainError> transfer_upload_path(changes::Scope& s, std::string_view task_id,
                                                                          std::string_view attachment_id,
                                                                          StreamCache* streams = nullptr);
  // Opening: the blob when it is intact, else a download that opens it when
  // it arrives. `from_host` is the host's report that the file would not
  // open: it never opens it again and never fails for an unknown id.
  Status open_attachment(changes::Scope& s, std::string_view id, bool from_host);
  Status handle_transfer_failed(changes::Scope& s, std::string_view id, bool retryable, bool quota_exceeded);
  // Removes the blob file when no row names it and no transfer moves it.
  Status drop_blob_if_unused(changes::Scope& s, std::string_view digest);

  // The commands the route table gives the attachments service: opening,
  // retrying a blocked upload and the host's transfer reports.
#define BX_OWNED_Attachments(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"

 private:
  bool digest_in_flight(std::string_view digest) const;
  // Ends the transfers in flight for the id whose digest the live row no
  // longer names; a download is queued again for the new one. Whether any
  // ended.
  Result<bool, DomainError> end_superseded(changes::Scope& s, std::string_view id);
  Status request_download(changes::Scope& s, std::string_view id, bool from_host);
  Status pump_downloads(changes::Scope& s, const Auth& auth, StreamCache& streams);
  Status pump_uploads(changes::Scope& s, const Auth& auth, StreamCache& streams);
  void plan_retry_wake();
};

}  // namespace bx::attachments
