/*
 * Sends link and note-conflict commands through the store's full `send` path and compares the
 * result as text, "ok" or an error kind with its message. The stored rows, marked views and logged
 * operations are then read back. The conflict tests extend the link fixture with an account and
 * two open conflicts on the same task.
 */
#include "domain/links/links.h"

#include <gtest/gtest.h>

#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;

struct Links : ::testing::Test {
  TestStore s;
  void SetUp() override { s.put({task_row("t", kInbox, "a0")}); }
  std::string send(const Command& c) { return TestStore::text_of(s.send(c)); }
  // Gives the new link's id on success and the error text otherwise, so one helper serves both
  // accepted and refused addresses.
  std::string add(const char* url, const char* title = "") {
    const std::string r = send(cmd::AddLink{"r", "t", url, title});
    return r == "ok" ? *s.last.created : r;
  }
};

TEST_F(Links, AddedAfterTheLastWithTheAddressAsTypedAndTrimmed) {
  const std::string first = add("  HTTPS://Example.com/A  ", "  Docs ");
  // The same address again, now with a blank title: it becomes a second link with an empty title,
  // placed after the first.
  const std::string second = add("HTTPS://Example.com/A", " ");
  EXPECT_EQ(s.query("SELECT id, url, title FROM links ORDER BY position"),
            first + ",HTTPS://Example.com/A,Docs|" + second + ",HTTPS://Example.com/A,");
  EXPECT_EQ(s.views(), "task:t");
  // In turn: no scheme, a scheme that isn't allowed, no host, and a space inside the address.
  for (const char* refused : {"example.com", "ftp://example.com", "https://", "https://a b"})
    EXPECT_EQ(add(refused), "invalid: Only http and https links can be added.") << refused;
  EXPECT_EQ(send(cmd::AddLink{"r", "gone", "https://a", ""}), "not_found: task:gone");
}

TEST_F(Links, EditingAndDeleting) {
  const std::string id = add("https://a.example", "A");
  // The address is absent from this edit and must stay; the next edit does the same for the title.
  ASSERT_EQ(send(cmd::EditLink{"r", id, std::nullopt, " B "}), "ok");
  EXPECT_EQ(s.query("SELECT url, title FROM links"), "https://a.example,B");
  ASSERT_EQ(send(cmd::EditLink{"r", id, " http://b.example ", std::nullopt}), "ok");
  EXPECT_EQ(s.query("SELECT url, title FROM links"), "http://b.example,B");
  EXPECT_EQ(send(cmd::EditLink{"r", id, "mailto:x", std::nullopt}), "invalid: Only http and https links can be added.");
  ASSERT_EQ(send(cmd::DeleteLink{"r", id}), "ok");
  EXPECT_EQ(s.views(), "task:t");
  EXPECT_EQ(s.query("SELECT count(*) FROM links"), "0");
  EXPECT_EQ(send(cmd::DeleteLink{"r", id}), "not_found: That link was removed.");
  EXPECT_EQ(send(cmd::EditLink{"r", id, std::nullopt, "C"}), "not_found: That link was removed.");
}

TEST_F(Links, ViewersOfASharedListTouchNoLink) {
  // The link is added while the task is still in the inbox; once the list is shared with a
  // viewer's role, adding would be refused.
  const std::string id = add("https://a.example");
  s.exec("UPDATE tasks SET list_id = 'L'");
  s.share("L", "viewer");
  const Command commands[] = {cmd::AddLink{"r", "t", "https://b", ""}, cmd::EditLink{"r", id, std::nullopt, "x"},
                              cmd::DeleteLink{"r", id}};
  // Refused commands leave the link in place, so one id serves the edit and the delete alike.
  for (const Command& c : commands)
    EXPECT_EQ(send(c), "viewer_read_only: viewers cannot edit shared list content") << command_tag(c.kind());
}

struct NoteConflicts : Links {
  void SetUp() override {
    Links::SetUp();
    s.set_account("synced");
    s.exec("UPDATE tasks SET note = 'winner'");
    // Two conflicts, so that one can be resolved by keeping the note and the other by restoring.
    // Their losing texts differ, which shows whose text was put back.
    s.exec("INSERT INTO note_conflicts (id, entity, entity_id, field, loser, winner) VALUES "
           "('c1', 'task', 't', 'note', 'loser', 'winner'), ('c2', 'task', 't', 'note', 'other', 'winner')");
  }
};

TEST_F(NoteConflicts, ResolvingKeepsOrRestoresTheNoteAndTellsTheServerOnce) {
  ASSERT_EQ(send(cmd::ResolveNoteConflict{"r", "c1", false}), "ok");
  EXPECT_EQ(s.query("SELECT note FROM tasks"), "winner");
  // Keeping the note touches no row, yet the task and sync views are marked because the conflict
  // is gone from them.
  EXPECT_TRUE(s.last.changes.empty());
  EXPECT_EQ(s.views(), "task:t sync");
  ASSERT_EQ(send(cmd::ResolveNoteConflict{"r", "c2", true}), "ok");
  EXPECT_EQ(s.query("SELECT note FROM tasks"), "other");
  EXPECT_EQ(s.query("SELECT id, resolved FROM note_conflicts ORDER BY id"), "c1,1|c2,1");
  // One operation per resolved conflict, with empty fields: the choice itself isn't sent in it.
  EXPECT_EQ(s.query("SELECT entity_id, kind, fields FROM oplog WHERE entity = 'note_conflict' ORDER BY seq"),
            "c1,resolve,{}|c2,resolve,{}");
  // A conflict already resolved and one that doesn't exist get the same answer.
  EXPECT_EQ(send(cmd::ResolveNoteConflict{"r", "c1", false}), "not_found: That note was already resolved.");
  EXPECT_EQ(send(cmd::ResolveNoteConflict{"r", "none", false}), "not_found: That note was already resolved.");
}

TEST_F(NoteConflicts, AConflictOfADeletedTaskIsRefusedWithTheTask) {
  s.exec("UPDATE tasks SET deleted_at = '2026-06-01T00:00:00.000Z'");
  // The task check fails before the resolving statement is queued, so the conflict stays open.
  EXPECT_EQ(send(cmd::ResolveNoteConflict{"r", "c1", true}), "not_found: task:t");
  EXPECT_EQ(s.query("SELECT resolved FROM note_conflicts WHERE id = 'c1'"), "0");
}

}  // namespace
}  // namespace bx::domain
