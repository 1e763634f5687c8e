// AttachmentRecord: an attachment row as the attachment code and the views
// use it, with the name and content type made safe to show and to hand to
// the host, and the transfer state derived from the local `state` column and
// the content digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/model/task_blocks.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/row.h"

namespace bx::store {

using bx::AttachmentState;

struct AttachmentRecord {
  std::string id;
  std::string task_id;
  std::string name;
  std::string content_type;
  uint32_t size = 0;
  std::string sha256;  // as stored, not checked
  std::optional<std::string> created_at;
  std::optional<std::string> deleted_at;
  AttachmentState state = AttachmentState::Missing;

  bool operator==(const AttachmentRecord&) const = default;
};

AttachmentRecord read_attachment(const Row& row);
// "local", "blocked" and "uploaded" are taken as they are; otherwise the
// bytes are on the server (remote) only when the digest is well formed and
// the state is not "missing".
AttachmentState attachment_state_of(const Row& row);

// The last path segment, without control characters and surrounding white
// space, at most 255 characters; "Attachment" when nothing usable is left.
std::string clean_attachment_name(std::string_view text);
// Trimmed; "application/octet-stream" when empty or holding a control
// character.
std::string clean_content_type(std::string_view text);
// 64 lowercase hexadecimal digits.
bool is_sha256_hex(std::string_view text);

// The state's stored name: "local", "blocked", "uploaded", "remote",
// "missing".
std::string_view attachment_state_name(AttachmentState s);

// ---- The queries of the transfers

// The live attachments in state "local" (waiting for upload), in storage
// order.
StoreResult<std::vector<AttachmentRecord>> load_local_attachments(Connection& c);
// The attachment's operations still in the log and not dead: its row has
// not reached the server while there are any.
StoreResult<int64_t> count_live_attachment_ops(Connection& c, std::string_view id);
// Whether an attachment row, live or tombstoned, names the digest.
StoreResult<bool> digest_named(Connection& c, std::string_view sha256);
// Every digest an attachment row names, live or tombstoned.
StoreResult<std::vector<std::string>> named_digests(Connection& c);
// The live attachments whose bytes have not reached the server (state
// "local" or "blocked").
StoreResult<int64_t> count_unsent_attachment_files(Connection& c);

}  // namespace bx::store
