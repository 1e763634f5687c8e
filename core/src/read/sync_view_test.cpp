/*
 * Checks the JSON that the sync query gives for records written straight into a test store. Each
 * test seeds rows, operations or sync metadata through the fixture and then runs the query, which
 * reads whatever the store holds at that moment. Changing the metadata and querying again
 * therefore shows how the answer follows the account state. Expected values are parsed JSON,
 * except for the empty account, which is compared as exact text.
 */
#include "read/sync_view.h"

#include <gtest/gtest.h>

#include "read/test_store.h"
#include "store/oplog.h"

namespace bx::read {
namespace {

using json::Value;
using store::EntityKind;
using store::Op;
using store::OpKind;

struct SyncView : ::testing::Test {
  testing::TestStore db;
  void SetUp() override { db.list("in", R"({"title":"Inbox","kind":"inbox"})"); }
  // Writes an operation directly in the Dead state, as if the server had already refused it.
  // `error` selects the reason shown, and `base` holds the field versions the change was made
  // against, which the view compares with the stored row.
  void dead(std::string id, std::string entity, std::string entity_id, OpKind kind, std::string_view fields,
            std::optional<std::string> error, store::BaseVersions base = {}) {
    Op op;
    op.op_id = std::move(id);
    op.entity = std::move(entity);
    op.entity_id = std::move(entity_id);
    op.kind = kind;
    json::Value object = testing::parse(fields);
    // The values are moved out of the parsed object, which is not read again afterwards.
    for (json::Member& m : object.as_object()) op.fields.set(m.key, std::move(m.value));
    op.base = std::move(base);
    op.state = store::OpState::Dead;
    op.error = std::move(error);
    db.run({store::insert_op(op)});
  }
  Value sync() { return db.json(Query::of(QueryKind::Sync)); }
  // The task row with a title whose field version is `version`.
  void titled_task(std::string id, std::string title, int64_t version) {
    store::Row r;
    r.kind = EntityKind::Task;
    r.id = std::move(id);
    r.fields.set("list_id", Value("in"));
    r.fields.set("title", Value(std::move(title)));
    // The version is set by hand so that a test can place an operation's base below it or level
    // with it.
    r.fv["title"] = store::FieldVersion{version, ""};
    db.run({store::encode_row_upsert(r)});
  }
};

// Comparing the text pins the member order and the choice of null over leaving a member out, which
// a comparison of parsed values might not show.
TEST_F(SyncView, AnEmptyAccount) {
  EXPECT_EQ(db.text(Query::of(QueryKind::Sync)),
            R"({"type":"sync","account":{"state":{"type":"anonymous"},"signed_in":false,"email":null,)"
            R"("last_sync_at":null,"pending":0},"dead":[],"conflicts":[],"offline":false,"error":null,)"
            R"("older":false,"history_done":[],"upgrade_required":false,"list_last_synced":{}})");
}

TEST_F(SyncView, AccountErrorAndHistory) {
  store::SyncMeta meta = store::default_sync_meta();
  meta.account_state = AccountState::ReauthRequired;
  // The user stays in the metadata for the whole test, so the later change of signed_in comes from
  // the account state alone.
  meta.user = store::User{"u", ""};
  meta.last_error = "network";
  meta.history["in"] = "done";
  meta.last_synced_at["in"] = 5;
  db.meta(meta);
  Value m = sync();
  EXPECT_EQ(*m.find("account"), testing::parse(R"({"state":{"type":"reauth_required"},"signed_in":true,"email":null,)"
                                               R"("last_sync_at":null,"pending":0})"));
  EXPECT_TRUE(m.find("offline")->as_bool());
  // List "in" is the inbox, so its finished history is reported under its id and again as "inbox".
  EXPECT_EQ(*m.find("history_done"), testing::parse(R"(["in","inbox"])"));
  EXPECT_EQ(*m.find("list_last_synced"), testing::parse(R"({"in":5})"));
  // While uploading, the account does not count as signed in, even with a user present. The error
  // "unavailable" is passed on but does not mean offline, as "network" did.
  meta.account_state = AccountState::Uploading;
  meta.last_error = "unavailable";
  db.meta(meta);
  m = sync();
  EXPECT_FALSE(m.find("account")->find("signed_in")->as_bool());
  EXPECT_FALSE(m.find("offline")->as_bool());
  EXPECT_EQ(m.find("error")->as_string(), "unavailable");
}

TEST_F(SyncView, DeadItems) {
  titled_task("t", "Stored title", 3);
  db.put(EntityKind::Step, "s", R"({"task_id":"t","title":"Step","is_done":false})");
  // This delete must be absent from the expected array, because its error marks it as still held
  // for undo.
  dead("held", "task", "t", OpKind::Delete, "{}", "held");
  // The base version 2 is behind the stored version 3, so the title has moved on and `changed` is
  // true. The next operation has base 3, equal to the stored one, and gives false.
  dead("sup", "task", "t", OpKind::Set, R"({"title":"Mine"})", "superseded", {{"title", 2}});
  dead("same", "task", "t", OpKind::Set, R"({"title":"Mine"})", "superseded", {{"title", 3}});
  // A refused create of a task that exists shows the stored title rather than its own "Old", and
  // leaves `current` empty.
  dead("exp", "task", "t", OpKind::Create, R"({"title":"Old"})", "op_expired");
  dead("step", "step", "s", OpKind::Set, R"({"is_done":true})", "owner_required");
  dead("stepnew", "step", "s", OpKind::Create, R"({"title":"x"})", "op_expired");
  // An error code the view does not know falls back to "refused", and the text comes from the
  // operation's own name field.
  dead("odd", "attachment", "a", OpKind::Set, R"({"name":"f.txt"})", "teapot");
  // No row has this id and the delete carries no fields, so the text is empty.
  dead("gone", "task", "nothere", OpKind::Delete, "{}", "gone");
  const Value m = sync();
  EXPECT_EQ(*m.find("dead"), testing::parse(R"([
    {"op_id":"sup","text":"Mine","reason":{"type":"superseded"},"copy":true,"what":{"type":"title"},"restore":true,"current":"Stored title","changed":true},
    {"op_id":"same","text":"Mine","reason":{"type":"superseded"},"copy":true,"what":{"type":"title"},"restore":true,"current":"Stored title","changed":false},
    {"op_id":"exp","text":"Stored title","reason":{"type":"expired"},"copy":true,"what":{"type":"title"},"restore":true,"current":"","changed":false},
    {"op_id":"step","text":"Step","reason":{"type":"lost_access"},"copy":true,"what":{"type":"done"},"restore":false,"current":"false","changed":false},
    {"op_id":"stepnew","text":"Step","reason":{"type":"expired"},"copy":false,"what":{"type":"title"},"restore":true,"current":"","changed":false},
    {"op_id":"odd","text":"f.txt","reason":{"type":"refused"},"copy":false,"what":{"type":"title"},"restore":false,"current":"","changed":false},
    {"op_id":"gone","text":"","reason":{"type":"gone"},"copy":false,"what":{"type":"delete"},"restore":false,"current":"","changed":false}])"));
}

TEST_F(SyncView, NoteConflictsOfLiveTasksOnly) {
  db.task("t", R"({"list_id":"in"})");
  // Task x is deleted, so both its own conflict c4 and c3, on its step sx, have to drop out.
  db.task("x", R"({"list_id":"in","deleted_at":"2026-01-01T00:00:00.000Z"})");
  db.put(EntityKind::Step, "s", R"({"task_id":"t"})");
  db.put(EntityKind::Step, "sx", R"({"task_id":"x"})");
  testing::add_note_conflict(db, "c1", "task", "t", "2026-06-01");
  // A conflict on a step is reported with the step's task as task_id and the step itself as
  // step_id.
  testing::add_note_conflict(db, "c2", "step", "s", "2026-06-02");
  testing::add_note_conflict(db, "c3", "step", "sx", "2026-06-03");
  testing::add_note_conflict(db, "c4", "task", "x", "2026-06-04");
  EXPECT_EQ(*sync().find("conflicts"), testing::parse(R"([{"id":"c1","task_id":"t","step_id":null,"text":"lost"},)"
                                                      R"({"id":"c2","task_id":"t","step_id":"s","text":"lost"}])"));
}

}  // namespace
}  // namespace bx::read
