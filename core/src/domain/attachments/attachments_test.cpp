/*
 * Checks attachment rows through both entry points: the direct call that adds and commits, and the
 * delete command sent through the test store. Assertions read the tables by SQL as well as the
 * returned changes, so cleaning, receipts and undo data are seen as stored.
 */
#include "domain/attachments/attachments.h"

#include <gtest/gtest.h>

#include "command/command.h"
#include "domain/testing.h"
#include "hlc/iso_time.h"

namespace bx::domain {
namespace {

using namespace testing;

struct Attachments : ::testing::Test {
  TestStore s;
  // As long as a SHA-256 digest in hex, which is 64 digits.
  const std::string sha = std::string(64, 'b');
  void SetUp() override { s.put({task_row("t", kInbox, "a0")}); }
  DomainResult<AppliedCommand> add(const std::string& task, const std::string& name, const std::string& mime,
                                   const std::string& request_id = "r1") {
    return add_attachment_row(s.state, s.clock, task, name, mime, {sha, 12}, request_id);
  }
  std::string send(const Command& c) { return TestStore::text_of(s.send(c)); }
};

TEST_F(Attachments, AddedRowsAreCleanedLocalAndReceipted) {
  const AppliedCommand applied = add("t", "docs/report.pdf", "  ").value();
  ASSERT_TRUE(applied.created);
  const std::string& id = *applied.created;
  // The name loses its folder, the blank type becomes application/octet-stream, and the position
  // stays NULL because adding sets none.
  EXPECT_EQ(s.query("SELECT id, task_id, name, content_type, sha256, size, created_at, state, position FROM attachments"),
            id + ",t,report.pdf,application/octet-stream," + sha + ",12," + hlc::format_iso_time_ms(kNow) + ",local,~");
  EXPECT_EQ(s.query("SELECT result FROM request_receipts WHERE request_id = 'r1'"), R"({"created":")" + id + R"("})");
  EXPECT_EQ(applied.changes.size(), 1u);

  // This reuses the request id r1, already receipted above; add_attachment_row does not look it
  // up, and the refusal comes before anything is committed.
  EXPECT_EQ(TestStore::text_of(Status(err(add("gone", "a", "text/plain").error()))), "not_found: task:gone");
  // The list id alone would leave the task in a personal list; the stream that share adds brings
  // the viewer role.
  s.exec("UPDATE tasks SET list_id = 'L'");
  s.share("L", "viewer");
  EXPECT_EQ(TestStore::text_of(Status(err(add("t", "a", "text/plain").error()))),
            "viewer_read_only: viewers cannot edit shared list content");
}

TEST_F(Attachments, DeletingTombstonesWithUndoAndRefusesWhatItCannotReach) {
  const std::string id = *add("t", "a.txt", "text/plain").value().created;
  ASSERT_EQ(send(cmd::DeleteAttachment{"r2", id}), "ok");
  EXPECT_EQ(s.query("SELECT deleted_at IS NOT NULL, json_extract(extra, '$.\"~local_delete\".root') FROM attachments"),
            "1,attachment:" + id);
  EXPECT_TRUE(s.last.delete_event);
  // Again: handled, nothing changes, no undo record.
  ASSERT_EQ(send(cmd::DeleteAttachment{"r3", id}), "ok");
  EXPECT_TRUE(s.last.changes.empty());
  EXPECT_FALSE(s.last.delete_event);
  EXPECT_EQ(send(cmd::DeleteAttachment{"r4", "nope"}), "not_found: attachment:nope");

  // Needs its own request id, as the first add has already committed a receipt under r1.
  const std::string other = *add("t", "b.txt", "", "r5").value().created;
  s.exec("UPDATE tasks SET deleted_at = '2026-01-01T00:00:00.000Z'");
  // The attachment itself is still live, so the error names the task: the handler finds the row,
  // then fails to load its tombstoned task.
  EXPECT_EQ(send(cmd::DeleteAttachment{"r6", other}), "not_found: task:t");
}

}  // namespace
}  // namespace bx::domain
