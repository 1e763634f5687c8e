/*
 * Tests the helpers that make attachment text presentable, the digest check and the transfer state
 * derived from a row, then the whole record. The text helpers are called directly, while the state
 * and record tests share one function that builds a Row in memory, with the digest among the
 * synced fields and the state among the local ones. No database is opened.
 */
#include "store/attachment.h"

#include <gtest/gtest.h>

namespace bx::store {
namespace {

using json::Value;

// Passes the digest check by its shape alone, which is all that the state tests need.
const std::string kSha(64, 'a');

TEST(Attachment, CleanName) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"C:\\Users\\me/docs\\final.txt", "final.txt"},
      {"folder/", "Attachment"},
      {"..", "Attachment"},
      {"a/.", "Attachment"},
      {"", "Attachment"},
      {"  \u3000 notes\tv2.md \u00a0", "notesv2.md"},
      {"bell\x07\xc2\x85.txt", "bell.txt"},
      {std::string(300, 'x'), std::string(255, 'x')},
  };
  // Both slashes separate segments, and a segment that is empty or only dots falls back to the
  // default. Control characters are removed, not replaced by a space, so the tab in "notes\tv2.md"
  // leaves "notesv2.md". U+0085, two bytes in UTF-8, counts as one too.
  for (const Case& c : cases) EXPECT_EQ(clean_attachment_name(c.in), c.out) << c.in;
  // Characters, not bytes, are counted.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";
  // Each character takes two bytes, so the 600-byte input is cut to 510 bytes and no character is
  // split.
  EXPECT_EQ(clean_attachment_name(accents), accents.substr(0, 255 * 2));
}

TEST(Attachment, CleanContentType) {
  // The trailing newline is itself a control character, yet it goes with the white space. Only one
  // left after trimming, such as \x01 or U+009F below, forces the default.
  EXPECT_EQ(clean_content_type("  text/plain \n"), "text/plain");
  EXPECT_EQ(clean_content_type(""), "application/octet-stream");
  EXPECT_EQ(clean_content_type("text/\x01plain"), "application/octet-stream");
  EXPECT_EQ(clean_content_type("text/\xc2\x9f"), "application/octet-stream");
}

TEST(Attachment, Sha256Hex) {
  EXPECT_TRUE(is_sha256_hex(kSha));
  // Each failing case breaks one rule: upper case, one digit short, and a letter just past "f".
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'g')));
}

Row attachment(std::optional<std::string> state, Value sha) {
  Row r;
  r.kind = EntityKind::Attachment;
  r.id = "a1";
  r.fields = {{"task_id", Value("t1")}, {"sha256", std::move(sha)}};
  // No state becomes a null value under the key, not a missing key.
  r.local = {{"state", state ? Value(*state) : Value()}};
  return r;
}

TEST(Attachment, StateFromColumnAndDigest) {
  struct Case {
    std::optional<std::string> state;
    Value sha;
    AttachmentState expected;
  } cases[] = {
      {"missing", Value(kSha), AttachmentState::Missing},
      {std::nullopt, Value(kSha), AttachmentState::Remote},
      {"odd", Value(kSha), AttachmentState::Remote},
      {"uploaded", Value(), AttachmentState::Uploaded},
      {"local", Value(), AttachmentState::Local},
      {"blocked", Value(), AttachmentState::Blocked},
      {std::nullopt, Value(std::string(64, 'A')), AttachmentState::Missing},
      {std::nullopt, Value(), AttachmentState::Missing},
  };
  // A stored "missing" wins over a good digest, and an unknown state such as "odd" is treated like
  // none, so the digest decides. An uppercase digest does not count as well formed.
  for (const Case& c : cases)
    EXPECT_EQ(attachment_state_of(attachment(c.state, c.sha)), c.expected) << c.state.value_or("none");
}

TEST(Attachment, ReadRecord) {
  Row r = attachment("local", Value("not checked"));
  r.fields.set("name", Value("dir/photo.jpg"));
  r.fields.set("content_type", Value(5));
  r.fields.set("created_at", Value("2024-01-01T00:00:00.000Z"));
  r.deleted_at = "2024-02-02T00:00:00.000Z";
  struct Size {
    Value v;
    uint32_t size;
  } sizes[] = {{Value(4294967295ull), 4294967295u}, {Value(4294967296ull), 0}, {Value(-1), 0},
               {Value(12.0), 0},                    {Value("12"), 0},           {Value(7), 7}};
  // 4294967295 is the largest uint32_t. One more, a negative number, a float or a string all give
  // 0 instead of wrapping or being converted.
  for (const Size& s : sizes) {
    r.fields.set("size", s.v);
    const AttachmentRecord a = read_attachment(r);
    EXPECT_EQ(a.size, s.size);
    EXPECT_EQ(a.id, "a1");
    EXPECT_EQ(a.task_id, "t1");
    EXPECT_EQ(a.name, "photo.jpg");
    EXPECT_EQ(a.content_type, "application/octet-stream");
    EXPECT_EQ(a.sha256, "not checked");
    EXPECT_EQ(a.created_at, "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(a.deleted_at, "2024-02-02T00:00:00.000Z");
    EXPECT_EQ(a.state, AttachmentState::Local);
  }
  // A row without fields must still give a record that can be shown.
  const AttachmentRecord bare = read_attachment(Row{.kind = EntityKind::Attachment});
  EXPECT_EQ(bare.name, "Attachment");
  EXPECT_EQ(bare.task_id, "");
  EXPECT_EQ(bare.state, AttachmentState::Missing);
}

}  // namespace
}  // namespace bx::store
