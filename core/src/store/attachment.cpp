#include "store/attachment.h"
#include "json/text.h"

#include <algorithm>

#include "store/number_text.h"

namespace bx::store {

namespace {

constexpr size_t kMaxNameChars = 255;
constexpr std::string_view kOctetStream = "application/octet-stream";

// Length of the UTF-8 sequence led by byte c (the text is valid UTF-8).
size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return 4;
}

// U+0000 to U+001F and U+007F to U+009F.
bool is_control(std::string_view ch) {
  const auto b0 = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return b0 < 0x20 || b0 == 0x7F;
  return ch.size() == 2 && b0 == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F;
}

template <class F>
void for_each_char(std::string_view s, F f) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = std::min(sequence_length(static_cast<unsigned char>(s[i])), s.size() - i);
    f(s.substr(i, n));
    i += n;
  }
}

}  // namespace

std::string clean_attachment_name(std::string_view text) {
  const std::string valid = json::utf8_lossy(text);
  std::string_view last = valid;
  if (const size_t slash = last.find_last_of("/\\"); slash != std::string_view::npos)
    last.remove_prefix(slash + 1);
  std::string kept;
  kept.reserve(last.size());
  for_each_char(last, [&](std::string_view ch) {
    if (!is_control(ch)) kept += ch;
  });
  const std::string_view trimmed = trim_unicode_space(kept);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "Attachment";
  std::string out;
  size_t chars = 0;
  for_each_char(trimmed, [&](std::string_view ch) {
    if (chars++ < kMaxNameChars) out += ch;
  });
  return out;
}

std::string clean_content_type(std::string_view text) {
  const std::string valid = json::utf8_lossy(text);
  const std::string_view trimmed = trim_unicode_space(valid);
  bool control = false;
  for_each_char(trimmed, [&](std::string_view ch) { control = control || is_control(ch); });
  if (trimmed.empty() || control) return std::string(kOctetStream);
  return std::string(trimmed);
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

AttachmentState attachment_state_of(const Row& row) {
  const json::Value* state = row.local.find("state");
  const std::string* s = state ? state->get_string() : nullptr;
  if (s && *s == "local") return AttachmentState::Local;
  if (s && *s == "blocked") return AttachmentState::Blocked;
  if (s && *s == "uploaded") return AttachmentState::Uploaded;
  const auto sha = json_str(row, "sha256");
  if (!sha || !is_sha256_hex(*sha)) return AttachmentState::Missing;
  return s && *s == "missing" ? AttachmentState::Missing : AttachmentState::Remote;
}

AttachmentRecord read_attachment(const Row& row) {
  AttachmentRecord a;
  a.id = row.id;
  a.task_id = json_str(row, "task_id").value_or(std::string());
  a.name = clean_attachment_name(json_str(row, "name").value_or(std::string()));
  const auto type = json_str(row, "content_type");
  a.content_type = type ? clean_content_type(*type) : std::string(kOctetStream);
  if (const json::Value* size = row.fields.find("size"))
    if (const auto n = size->get_u64(); n && *n < (uint64_t(1) << 32)) a.size = uint32_t(*n);
  a.sha256 = json_str(row, "sha256").value_or(std::string());
  a.created_at = json_str(row, "created_at");
  a.deleted_at = row.deleted_at;
  a.state = attachment_state_of(row);
  return a;
}

}  // namespace bx::store
