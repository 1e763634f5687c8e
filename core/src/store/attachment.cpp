/*
 * Reads attachment rows into AttachmentRecords and answers questions about attachments from the
 * database. read_attachment sends the stored name and content type through the cleaning functions
 * and derives the state from the local state word and the digest, so odd stored values become
 * usable defaults instead of errors. The character helpers need valid UTF-8, which is why both
 * cleaning functions convert their input first. The queries at the end differ in whether they
 * count deleted rows.
 */
#include "store/attachment.h"
#include "json/text.h"

#include <algorithm>

#include "store/number_text.h"
#include "store/rows.h"

namespace bx::store {

namespace {

// Counts code points, not bytes, so a name of four-byte characters may take up to 1020 bytes.
constexpr size_t kMaxNameChars = 255;
constexpr std::string_view kOctetStream = "application/octet-stream";

// Length of the UTF-8 sequence led by byte c (the text is valid UTF-8).
size_t sequence_length(unsigned char c) {
  // Lead byte 0xC3 gives 2 and 0xE2 gives 3. A continuation byte would also give 2, so callers
  // must start at the first byte of a character.
  if (c < 0x80) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return 4;
}

// U+0000 to U+001F and U+007F to U+009F.
bool is_control(std::string_view ch) {
  const auto b0 = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return b0 < 0x20 || b0 == 0x7F;
  // U+0080 to U+009F are encoded as C2 80 to C2 9F, so U+0085 (C2 85) is a control and U+00A0 (C2
  // A0) is not.
  return ch.size() == 2 && b0 == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F;
}

template <class F>
void for_each_char(std::string_view s, F f) {
  for (size_t i = 0; i < s.size();) {
    // The length is capped at the bytes that remain, so the walk cannot step past the end.
    const size_t n = std::min(sequence_length(static_cast<unsigned char>(s[i])), s.size() - i);
    f(s.substr(i, n));
    i += n;
  }
}

}  // namespace

std::string clean_attachment_name(std::string_view text) {
  const std::string valid = json::utf8_lossy(text);
  std::string_view last = valid;
  // Keeps what follows the last slash of either kind: "docs\2024/a.txt" gives "a.txt". A text
  // ending in a slash leaves nothing and gets the fallback name below.
  if (const size_t slash = last.find_last_of("/\\"); slash != std::string_view::npos)
    last.remove_prefix(slash + 1);
  std::string kept;
  kept.reserve(last.size());
  for_each_char(last, [&](std::string_view ch) {
    if (!is_control(ch)) kept += ch;
  });
  // Trimming and the dot checks come after the controls are removed, so a control character cannot
  // hide an outer space or a bare "..".
  const std::string_view trimmed = trim_unicode_space(kept);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "Attachment";
  std::string out;
  size_t chars = 0;
  for_each_char(trimmed, [&](std::string_view ch) {
    if (chars++ < kMaxNameChars) out += ch;
  });
  return out;
}

// Unlike a name, a type with a control character inside is replaced as a whole, not repaired.
// Trimming comes first, so a trailing line break does no harm.
std::string clean_content_type(std::string_view text) {
  const std::string valid = json::utf8_lossy(text);
  const std::string_view trimmed = trim_unicode_space(valid);
  bool control = false;
  for_each_char(trimmed, [&](std::string_view ch) { control = control || is_control(ch); });
  if (trimmed.empty() || control) return std::string(kOctetStream);
  return std::string(trimmed);
}

// Capital hex digits are refused, so the same digest in upper case does not count as one.
bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The words local, blocked and uploaded hold whatever the digest. Otherwise a row without a
// well-formed digest is Missing, and one with a digest is Remote unless its word is "missing"; an
// unset or unknown word therefore gives Remote.
AttachmentState attachment_state_of(const Row& row) {
  const json::Value* state = row.local.find(Field::state);
  const std::string* s = state ? state->get_string() : nullptr;
  if (s && *s == "local") return AttachmentState::Local;
  if (s && *s == "blocked") return AttachmentState::Blocked;
  if (s && *s == "uploaded") return AttachmentState::Uploaded;
  const auto sha = json_str(row, Field::sha256);
  if (!sha || !is_sha256_hex(*sha)) return AttachmentState::Missing;
  return s && *s == "missing" ? AttachmentState::Missing : AttachmentState::Remote;
}

AttachmentRecord read_attachment(const Row& row) {
  AttachmentRecord a;
  a.id = row.id;
  a.task_id = json_str(row, Field::task_id).value_or(std::string());
  a.name = clean_attachment_name(json_str(row, Field::name).value_or(std::string()));
  const auto type = json_str(row, Field::content_type);
  a.content_type = type ? clean_content_type(*type) : std::string(kOctetStream);
  // A size of 4294967296 or more does not fit the field, so the record keeps its initial size.
  if (const json::Value* size = row.fields.find(Field::size))
    if (const auto n = size->get_u64(); n && *n < (uint64_t(1) << 32)) a.size = uint32_t(*n);
  // The digest is copied as stored, even when malformed; only the state reflects that check.
  a.sha256 = json_str(row, Field::sha256).value_or(std::string());
  a.created_at = json_str(row, Field::created_at);
  a.deleted_at = row.deleted_at;
  a.state = attachment_state_of(row);
  return a;
}

// The null pointer only selects the name table by type. The table's order must match the enum's
// values.
std::string_view attachment_state_name(AttachmentState s) {
  return plain_enum_names(static_cast<AttachmentState*>(nullptr))[size_t(s)];
}

StoreResult<std::vector<AttachmentRecord>> load_local_attachments(Connection& c) {
  auto rows = load_rows(c, EntityKind::Attachment, "WHERE state = 'local' AND deleted_at IS NULL");
  if (!rows) return err(std::move(rows).error());
  std::vector<AttachmentRecord> out;
  out.reserve(rows->size());
  for (const Row& r : *rows) out.push_back(read_attachment(r));
  return out;
}

namespace {

// `value` is bound as ?1. The result stays 0 if the query yields no row.
StoreResult<int64_t> count_of(Connection& c, std::string_view sql, std::string_view value) {
  const SqlValue params[] = {SqlValue::text(std::string(value))};
  int64_t n = 0;
  BX_TRY(for_each_row(c, sql, params, [&](const ResultRow& r) { n = r.column_int64(0); }));
  return n;
}

}  // namespace

StoreResult<int64_t> count_live_attachment_ops(Connection& c, std::string_view id) {
  return count_of(c, "SELECT count(*) FROM oplog WHERE entity = 'attachment' AND entity_id = ?1 AND state != 'dead'",
                  id);
}

// Deleted attachments count too, so a digest stays named as long as any row holds it.
// named_digests follows the same rule.
StoreResult<bool> digest_named(Connection& c, std::string_view sha256) {
  auto n = count_of(c, "SELECT EXISTS(SELECT 1 FROM attachments WHERE sha256 = ?1)", sha256);
  if (!n) return err(std::move(n).error());
  return *n != 0;
}

// Deleted rows are left out here, and blocked files count as unsent beside local ones.
StoreResult<int64_t> count_unsent_attachment_files(Connection& c) {
  int64_t n = 0;
  BX_TRY(for_each_row(c, "SELECT count(*) FROM attachments WHERE state IN ('local', 'blocked') AND deleted_at IS NULL",
                      {}, [&](const ResultRow& r) { n = r.column_int64(0); }));
  return n;
}

StoreResult<std::vector<std::string>> named_digests(Connection& c) {
  std::vector<std::string> out;
  BX_TRY(for_each_row(c, "SELECT DISTINCT sha256 FROM attachments WHERE sha256 IS NOT NULL", {},
                      [&](const ResultRow& r) {
                        // Values that are not text are passed over, and the bytes are copied into
                        // strings that outlive the result row.
                        if (r.column_type(0) == SqlValue::Type::Text) out.emplace_back(r.column_bytes(0));
                      }));
  return out;
}

}  // namespace bx::store
