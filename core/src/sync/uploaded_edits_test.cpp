/*
 * Builds held rows and queued ops, runs one pulled page through base_uploaded_edits, commits, and
 * compares the op bases stored in the log and what each row still holds. An edit gains a base
 * version where the page brings the very value held at version 0. A page value that differs
 * settles the held entry without basing the edit, and a field the page lacks stays held.
 */
#include "sync/uploaded_edits.h"

#include <gtest/gtest.h>

#include "sync/settle_test_support.h"

namespace bx::sync {
namespace {

using namespace testing;

// A missing row and a row without held values both read as "none".
std::string held_of(WorkingSetHarness& h, std::string_view id) {
  const store::Row* r = h.row(EntityKind::Task, id);
  const json::Value* held = r ? r->extra.find("~held") : nullptr;
  return held ? json::to_string(*held) : "none";
}

TEST(UploadedEdits, TheFirstPageOfARowBasesTheEditsMadeOnTheUploadedValues) {
  WorkingSetHarness h;
  // One row covers three outcomes: title returns as held, note returns changed, and position is
  // absent from the page.
  Row edited = make_row(EntityKind::Task, "t", {{"title", Value("mine")}, {"note", Value("my note")}, {"position", Value("b")}});
  edited.extra.set("~held", json_of(R"({"title":{"v":"Milk","ver":0,"hlc":""},"note":{"v":"","ver":0,"hlc":""},)"
                                    R"("position":{"v":"a","ver":0,"hlc":""}})"));
  Row deleted = tombstone(make_row(EntityKind::Task, "d", {{"title", Value("Eggs")}}));
  // The held null stands for the state before the delete, and the page's empty deleted_at matches
  // it, so the delete is based on version 1.
  deleted.extra.set("~held", json_of(R"({"deleted_at":{"v":null,"ver":0,"hlc":""}})"));
  // Held by an earlier page: not an uploaded value.
  Row pulled = make_row(EntityKind::Task, "p", {{"title", Value("mine")}});
  // Version 4 is the only difference from the held title of "t". It keeps the "other" op unbased
  // although the page brings the same text and version.
  pulled.extra.set("~held", json_of(R"({"title":{"v":"Milk","ver":4,"hlc":""}})"));
  h.rows({edited, deleted, pulled});
  // Link rows are removed whole: no row is left to hold anything.
  const store::FieldMap tag{{"task_id", Value("t")}, {"label_id", Value("l")}};
  h.ops({op("edit", OpKind::Set, "task", "t", {{"title", Value("mine")}, {"note", Value("my note")}}),
         op("move", OpKind::Move, "task", "t", {{"position", Value("b")}}), op("delete", OpKind::Delete, "task", "d"),
         op("other", OpKind::Set, "task", "p", {{"title", Value("mine")}}),
         op("untag", OpKind::Remove, "task_label", "tl", tag), op("untag2", OpKind::Remove, "task_label", "tl2", tag)});

  base_uploaded_edits(
      h.ws(), std::vector<RemoteChange>{
                  // The title as uploaded; the note changed by another device; no position.
                  upsert("task", "t", {{"title", Value("Milk")}, {"note", Value("their note")}}, {{"title", 1}, {"note", 2}}),
                  upsert("task", "d", {{"title", Value("Eggs")}, {"deleted_at", Value()}}, {{"title", 1}, {"deleted_at", 1}}),
                  upsert("task", "p", {{"title", Value("Milk")}}, {{"title", 4}}),
                  upsert("task_label", "tl", tag, {{"task_id", 1}, {"label_id", 1}, {"deleted_at", 3}}),
                  // Deleted on the server meanwhile.
                  store::remote_delete_change("task_label", "tl2")});
  // The SQL below reads the stored log, so the working set has to be committed first.
  h.commit();
  EXPECT_EQ(h.stored("SELECT op_id, base FROM oplog ORDER BY seq"),
            R"(edit,{"title":1}|move,{}|delete,{"deleted_at":1}|other,{}|untag,{"deleted_at":3}|untag2,{})");
  // Title and note are both gone: one matched and the other was overtaken. Only position waits for
  // a later page.
  EXPECT_EQ(held_of(h, "t"), R"({"position":{"v":"a","ver":0,"hlc":""}})");
  EXPECT_EQ(held_of(h, "d"), "none");
  EXPECT_EQ(held_of(h, "p"), R"({"title":{"v":"Milk","ver":4,"hlc":""}})");
}

}  // namespace
}  // namespace bx::sync
