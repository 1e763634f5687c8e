// AttachmentRecord: an attachment row as the attachment code and the views
// use it, with the name and content type made safe to show and to hand to
// the host, and the transfer state derived from the local `state` column and
// the content digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/model/task_blocks.h"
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

}  // namespace bx::store
