/*
 * Tests settlement of push answers by running JSON results against small hand-made sets of rows
 * and operations. Each test fills a harness with rows and a log, settles one or more answers
 * through settle_one or settle, then compares what is left: rows with their field versions and
 * held values, the changes given back, the sync metadata and the operation log. Settlement changes
 * the harness's own working set and metadata, so results are read from there, while checks on
 * stored tables and the log come after a commit. Where the end value of a field matters, the
 * changes given back are merged as well, as a caller would do after settling.
 */
#include "sync/settle.h"

#include <gtest/gtest.h>

#include "hlc/iso_time.h"
#include "sync/apply_page.h"
#include "store/sync_settings.h"
#include "sync/settle_test_support.h"

namespace bx::sync {
namespace {

using namespace testing;
using store::FieldVersions;

// One entry of a row's "~held" object: the server's value, its version and its stamp. Given back,
// the three parts end up in the change's fields, field_versions and field_hlc, which is why the
// expected texts below read title=4 @00000000000a0000.
constexpr char kHeldTitle[] = R"({"v":"server title","ver":4,"hlc":"00000000000a0000"})";

// What outlives the SettleContext of one call. The other effects are in the harness, since the
// context holds only references to its working set, metadata and id source.
struct Settled {
  std::vector<store::RemoteChange> given_back;
  int64_t dead = 0;
};

// Builds the context on the harness's own state, so a test can look at the rows and metadata
// afterwards. The time is fixed to kNow, which makes the deletion times of tombstones and the
// creation times of dead copies predictable. `pulled` is a span that is not copied: the changes
// behind it must live until the call returns.
Settled settle(WorkingSetHarness& h, std::vector<OpResult> pairs, std::span<const store::RemoteChange> pulled = {}) {
  SettleContext ctx{h.ws(), h.meta, h.ids, kNow};
  ctx.pulled = pulled;
  settle_results(ctx, pairs);
  return {std::move(ctx.changes), ctx.dead_count};
}
// Settles a single answer. The operation is looked up by its id in the harness, so the test must
// have listed it with h.ops before.
Settled settle_one(WorkingSetHarness& h, std::string_view op_id, std::string_view result,
                   std::span<const store::RemoteChange> pulled = {}) {
  return settle(h, {{h.listed(op_id), json_of(result)}}, pulled);
}

// Writes each version as "field=version", with "@stamp" added when there is one, and a space after
// each. An absent row gives "absent" and a row that has forgotten all its versions gives "", so a
// test can tell the two apart.
std::string versions(const Row* r) {
  if (!r) return "absent";
  std::string out;
  for (const auto& [f, v] : r->fv)
    out += f + "=" + std::to_string(v.version) + (v.hlc.empty() ? "" : "@" + v.hlc) + " ";
  return out;
}
// Gives "none" both for an absent row and for a row without the "~held" key. An emptied object
// would print as {}, so a check for "none" asks that the key itself is gone once its last value
// is.
std::string held(const Row* r) {
  const json::Value* h = r ? r->extra.find("~held") : nullptr;
  return h ? json::to_string(*h) : "none";
}
// One change becomes "entity:id {fields} field=version @stamp;". The versions come first and the
// stamps after them, without field names, so a change of several fields lists them in two runs. No
// changes give "".
std::string changes_text(const std::vector<store::RemoteChange>& changes) {
  std::string out;
  for (const store::RemoteChange& c : changes) {
    out += c.entity_type + ":" + c.entity_id + " " + json::to_string(c.fields.to_value());
    for (const auto& [f, v] : c.field_versions) out += " " + f + "=" + std::to_string(v);
    for (const auto& [f, s] : c.field_hlc) out += " @" + s;
    out += ";";
  }
  return out;
}

// A task whose title the user changed while the server's newer title was
// held back.
Row edited_task() {
  // The title stands at version 3 with the server's version 4 held beside it. The note's version 2
  // is there as a witness: the operations settled on this row write only the title, so "note=2"
  // has to survive whatever the answer is.
  Row t = make_row(EntityKind::Task, "t", {{"list_id", Value("L")}, {"title", Value("mine")}},
                   FieldVersions{{"note", {2, ""}}, {"title", {3, ""}}});
  t.extra.set("~held", json_of(std::string(R"({"title":)") + kHeldTitle + "}"));
  return t;
}

// One edit of the title meets each kind of refusal. Wherever the status is "rejected" the title
// forgets its version 3, but the rest depends on the code: a missing error, or one that is not a
// string, is logged as plain "rejected", "viewer_read_only" is logged as lost_access, and
// "question_closed" takes the operation out of the log without counting it. "refused" is not a
// known status, so the last case must leave everything as it was.
TEST(Settle, RefusalsRollTheRowBackByCode) {
  struct Case {
    const char* result;
    // Written as operation id, entity id, kind, state and error, with "-" for no error. An empty
    // text means that the operation has left the log.
    const char* log;  // the operation afterwards
    bool resync;
    int64_t rejected;
    const char* versions;
    const char* given_back;
  } cases[] = {
      {R"({"status":"rejected","error":"viewer_read_only"})", "o,t,set,dead,lost_access", true, 1, "note=2 ",
       R"(task:t {"title":"server title"} title=4 @00000000000a0000;)"},
      {R"({"status":"rejected","error":"assignee_unavailable"})", "o,t,set,dead,assignee_unavailable", true, 1,
       "note=2 ", R"(task:t {"title":"server title"} title=4 @00000000000a0000;)"},
      {R"({"status":"rejected"})", "o,t,set,dead,rejected", true, 1, "note=2 ", ""},
      {R"({"status":"rejected","error":7})", "o,t,set,dead,rejected", true, 1, "note=2 ", ""},
      {R"({"status":"rejected","error":"not_found"})", "o,t,set,dead,not_found", true, 1, "note=2 ", ""},
      {R"({"status":"rejected","error":"gone"})", "o,t,set,dead,gone", false, 1, "note=2 ",
       R"(task:t {"title":"server title"} title=4 @00000000000a0000;)"},
      {R"({"status":"rejected","error":"question_closed"})", "", true, 0, "note=2 ",
       R"(task:t {"title":"server title"} title=4 @00000000000a0000;)"},
      {R"({"status":"refused"})", "o,t,set,pending,-", false, 0, "note=2 title=3 ", ""},
  };
  for (const Case& c : cases) {
    WorkingSetHarness h;
    h.rows({edited_task()});
    h.ops({op("o", OpKind::Set, "task", "t", {{"title", Value("mine")}})});
    const Settled s = settle_one(h, "o", c.result);
    EXPECT_EQ(versions(h.row(EntityKind::Task, "t")), c.versions) << c.result;
    EXPECT_EQ(changes_text(s.given_back), c.given_back) << c.result;
    // The expected change also tells what becomes of the held title. When it is given back it must
    // be gone from the row; when nothing is given back, as for "not_found" or a plain "rejected",
    // it must still be held there.
    EXPECT_EQ(held(h.row(EntityKind::Task, "t")) == "none", *c.given_back != 0) << c.result;
    EXPECT_EQ(h.meta.resync, c.resync) << c.result;
    EXPECT_EQ(h.meta.rejected, c.rejected) << c.result;
    // With a single operation and nothing waiting on it, the dead operations counted in the
    // context and the refusals counted in the metadata are the same number. They part as soon as a
    // refused create holds others with it, as in the next test.
    EXPECT_EQ(s.dead, c.rejected) << c.result;
    // Settlement only changes the working set and queues statements, so the log is compared after
    // they have been written.
    h.commit();
    EXPECT_EQ(h.log(), c.log) << c.result;
  }
}

// The first half refuses a create for lack of access. The second crosses two other codes with
// whether the server already knew the row, and that is what decides the fate of the dependents:
// behind a new row they become dead with the error "held", behind a known one they stay pending.
TEST(Settle, ARefusedCreateOfANewRowTakesTheRowOrItsDependents) {
  {
    // Without access the new row cannot exist: it becomes a tombstone.
    WorkingSetHarness h;
    // The list has both a version and a held value, so the checks below can show that a refused
    // creation clears the two of them and not just the deletion time.
    Row list = make_row(EntityKind::List, "L", {{"title", Value("x")}}, FieldVersions{{"title", {1, ""}}});
    list.extra.set("~held", json_of(R"({"title":{"v":"y","ver":2,"hlc":""}})"));
    h.rows({list});
    h.ops({op("c", OpKind::Create, "list", "L", {{"title", Value("x")}})});
    const Settled s = settle_one(h, "c", R"({"status":"rejected","error":"owner_required"})");
    const Row* r = h.row(EntityKind::List, "L");
    EXPECT_EQ(r->deleted_at, hlc::format_iso_time_ms(kNow));
    EXPECT_EQ(versions(r), "");
    EXPECT_EQ(held(r), "none");
    // The held title is dropped with the row. This differs from an edit refused for lack of
    // access, whose row stays and takes the held value back.
    EXPECT_TRUE(s.given_back.empty());
    EXPECT_TRUE(h.meta.resync);
  }
  // A create the server never took, expired or refused as gone, holds what
  // was made on top of it, and its row waits for the user. A known row the
  // server would not restore: expired, it is fetched again; gone, it is
  // deleted here as there (a task its own waiting create puts in it is left
  // to that create's answer).
  for (const char* error : {"op_expired", "gone"})
    for (const bool known : {false, true}) {
      const std::string what = std::string(error) + (known ? ", known" : "");
      WorkingSetHarness h;
      Op create = op("c", OpKind::Create, "list", "L", {{"title", Value("x")}});
      // The base is the one difference between the two kinds of run: it marks the create as one of
      // a row the server has had before.
      if (known) create.base = store::server_known_base(true);
      h.rows({make_row(EntityKind::List, "L", {{"title", Value("x")}}),
              make_row(EntityKind::Task, "T", {{"list_id", Value("L")}})});
      // The task names the list and the step names only the task, so the step is held just if the
      // chain is followed through the task. The step has no row in the set, so the link has to
      // come from its operation's fields. The edit of task U belongs to no part of the chain and
      // must stay pending in all four runs.
      h.ops({create, op("t", OpKind::Create, "task", "T", {{"list_id", Value("L")}}),
             op("s", OpKind::Create, "step", "S", {{"task_id", Value("T")}}),
             op("other", OpKind::Set, "task", "U", {{"title", Value("u")}})});
      const Settled s =
          settle_one(h, "c", std::string(R"({"status":"rejected","http":409,"error":")") + error + R"("})");
      // Of the four runs only a known row refused as gone ends deleted here. A known row whose
      // create expired stays live and asks for a resync instead, and a new row stays live without
      // one, waiting for the user.
      const bool deleted = known && std::string_view(error) == "gone";
      EXPECT_EQ(h.row(EntityKind::List, "L")->deleted_at.has_value(), deleted) << what;
      EXPECT_FALSE(h.row(EntityKind::Task, "T")->deleted_at) << what;
      h.commit();
      if (known) {
        EXPECT_EQ(h.log(), "c,L,create,dead," + std::string(error) +
                               "|t,T,create,pending,-|s,S,create,pending,-|other,U,set,pending,-")
            << what;
        EXPECT_EQ(h.meta.resync, !deleted) << what;
        EXPECT_EQ(s.dead, 1) << what;
      } else {
        EXPECT_EQ(h.log(), "c,L,create,dead," + std::string(error) +
                               "|t,T,create,dead,held|s,S,create,dead,held|other,U,set,pending,-")
            << what;
        EXPECT_FALSE(h.meta.resync) << what;
        // The create, the task and the step are all dead here, which makes 3, but the server
        // refused only the create, so the metadata's counter stands at 1. Counting the held ones
        // as refusals would break the next line.
        EXPECT_EQ(s.dead, 3) << what;
        EXPECT_EQ(h.meta.rejected, 1) << what;
      }
    }
}

// A row made again here while its create was out (a step copied onto a next
// occurrence made again, whether or not the server ever had it) does not
// wait on that create when the server refuses it: the refused create and
// what came between were of the row taken away here, and leave the log; the
// row made again goes out, with what was made on it since.
TEST(Settle, ARowMadeAgainAfterARefusedCreateIsNotHeldWithIt) {
  // Both runs must end with the same log. Whether the server ever had the row changes the base of
  // the second create and the versions of the row, but not which operations leave.
  for (const bool known : {false, true}) {
    WorkingSetHarness h;
    h.rows({make_row(EntityKind::Step, "S", {{"task_id", Value("T")}},
                     known ? FieldVersions{{"deleted_at", {2, ""}}} : FieldVersions{})});
    Op again = op("r", OpKind::Create, "step", "S", {{"task_id", Value("T")}, {"title", Value("s")}});
    // The second create is made over the server's delete at version 2, the same version the row
    // carries for "deleted_at".
    if (known) again.base = {{"deleted_at", 2}, {std::string(store::kServerKnown), 1}};
    // The order in the log decides: e1 lies between the two creates and belongs to the row that
    // was taken away, so it leaves with c, while e2 comes after r and stays with it. All four name
    // the same row id, so the id alone cannot tell them apart.
    h.ops({op("c", OpKind::Create, "step", "S", {{"task_id", Value("T")}, {"title", Value("s")}}),
           op("e1", OpKind::Set, "step", "S", {{"title", Value("1")}}), again,
           op("e2", OpKind::Set, "step", "S", {{"title", Value("2")}})});
    const Settled s = settle_one(h, "c", R"({"status":"rejected","http":409,"error":"gone"})");
    h.commit();
    EXPECT_EQ(h.log(), "r,S,create,pending,-|e2,S,set,pending,-") << known;
    // Nothing is left for the user to recover, so neither c nor e1 may be counted as dead,
    // although the server did refuse the create.
    EXPECT_EQ(s.dead, 0) << known;
  }
}

// A refused create whose row the user deleted here meanwhile, with all that
// was made on it, leaves nothing to recover: it and what came after it
// leave the log, as an unsent create and its delete would, and the rows stay
// tombstones that the server's own row of the id (made there again by
// another device) writes over. A row made on it and kept live keeps the
// whole chain waiting for the user.
TEST(Settle, ARefusedCreateTheUserDeletedMeanwhileLeavesNothingBehind) {
  // Two ends of the same refusal. With the task and its step both deleted, the whole chain leaves
  // the log. With the step moved to another task before the delete, one row made on the create is
  // still live, and then all of the chain is kept as dead, even the delete of the task.
  const struct {
    const char* what;
    bool step_moved_out;
    // The "#" marks where the refusal's own code goes. It is filled in for each run, because both
    // codes must give the same log otherwise.
    const char* log;
  } cases[] = {
      {"all deleted", false, "other,U,set,pending,-"},
      {"a row kept live", true,
       "c,T,create,dead,#|s,S,create,dead,held|m,S,move,dead,held|dt,T,delete,dead,held|other,U,set,pending,-"},
  };
  for (const char* error : {"gone", "op_expired"})
    for (const auto& c : cases) {
      const std::string what = std::string(error) + ", " + c.what;
      WorkingSetHarness h;
      // The moved step already names task K in its row and is put in live, while a step that
      // stayed on T is put in deleted. The row thus agrees with what its operations in the log
      // have done to it.
      Row step = make_row(EntityKind::Step, "S", {{"task_id", Value(c.step_moved_out ? "K" : "T")}, {"title", Value("s")}});
      h.rows({make_row(EntityKind::List, "L", {{"title", Value("l")}}, FieldVersions{{"title", {1, ""}}}),
              deleted_here(make_row(EntityKind::Task, "T", {{"list_id", Value("L")}, {"title", Value("t")}}), true),
              c.step_moved_out ? step : deleted_here(step, true)});
      std::vector<Op> ops{op("c", OpKind::Create, "task", "T", {{"list_id", Value("L")}}, store::OpState::Inflight),
                          op("s", OpKind::Create, "step", "S", {{"task_id", Value("T")}, {"title", Value("s")}})};
      // The move goes before the task's delete, as it would have been recorded: the step has to be
      // out of the task when the task is deleted, or the delete would take it too.
      if (c.step_moved_out) ops.push_back(op("m", OpKind::Move, "step", "S", {{"task_id", Value("K")}}));
      if (!c.step_moved_out) ops.push_back(op("ds", OpKind::Delete, "step", "S"));
      ops.push_back(op("dt", OpKind::Delete, "task", "T"));
      ops.push_back(op("other", OpKind::Set, "task", "U", {{"title", Value("u")}}));
      h.ops(ops);
      settle_one(h, "c", std::string(R"({"status":"rejected","http":409,"error":")") + error + R"("})");
      h.commit();
      std::string log = c.log;
      if (const size_t at = log.find('#'); at != std::string::npos) log.replace(at, 1, error);
      EXPECT_EQ(h.log(), log) << what;
      // The checks on tombstones below hold only where the whole chain has left the log. In the
      // other case the step is live and the operations still wait for the user.
      if (c.step_moved_out) continue;
      for (const auto& [kind, id] : {std::pair{EntityKind::Task, "T"}, std::pair{EntityKind::Step, "S"}}) {
        const Row* r = h.row(kind, id);
        EXPECT_TRUE(r && r->deleted_at) << what << " " << id;
        // The mark of a delete made here has to go along with the delete operation, since no
        // answer to that operation will ever come to clear it.
        EXPECT_FALSE(r && r->extra.contains("~local_delete")) << what << " " << id;
      }
      // Plays the other device's rows of the same two ids. They must both come out live after the
      // merge, which shows that nothing left over from the refused chain still guards the
      // tombstones.
      h.apply({upsert("task", "T", {{"list_id", Value("L")}, {"title", Value("theirs")}},
                      {{"list_id", 1}, {"title", 1}, {"deleted_at", 3}}),
               upsert("step", "S", {{"task_id", Value("T")}, {"title", Value("s")}},
                      {{"task_id", 1}, {"title", 1}, {"deleted_at", 3}})});
      EXPECT_FALSE(h.row(EntityKind::Task, "T")->deleted_at) << what;
      EXPECT_FALSE(h.row(EntityKind::Step, "S")->deleted_at) << what;
    }
}

// An edit refused as gone (its row deleted there, or its move into a list
// deleted there) gives the row the server's values: held ones come back; a
// row the answer deletes or brings again, or one deleted here already, needs
// nothing more; any other is fetched again.
TEST(Settle, AnEditRefusedAsGoneFetchesTheRowUnlessTheAnswerBringsIt) {
  const store::RemoteChange deleted = store::remote_delete_change("task", "t");
  // Moves the task to another list at version 2, above the version 1 that the row here holds for
  // the field.
  store::RemoteChange brought = store::new_remote_change("task", "t", {{"list_id", Value("home")}});
  brought.field_versions.emplace("list_id", 2);
  store::RemoteChange other = brought;
  // The same change under another id. It has the right entity and field, so this case fails if the
  // answer's changes are not matched by row id as well.
  other.entity_id = "u";
  const struct {
    const char* what;
    bool tombstone;
    std::vector<store::RemoteChange> pulled;
    bool resync;
  } cases[] = {
      {"nothing pulled", false, {}, true},
      {"another row pulled", false, {other}, true},
      {"deleted by the answer", false, {deleted}, false},
      {"brought by the answer", false, {brought}, false},
      {"deleted here", true, {}, false},
  };
  for (const auto& c : cases) {
    WorkingSetHarness h;
    Row t = make_row(EntityKind::Task, "t", {{"list_id", Value("gone")}}, FieldVersions{{"list_id", {1, ""}}});
    if (c.tombstone) t.deleted_at = "2024-01-01T00:00:00.000Z";
    h.rows({t});
    h.ops({op("m", OpKind::Move, "task", "t", {{"list_id", Value("gone")}})});
    settle_one(h, "m", R"({"status":"rejected","error":"gone"})", c.pulled);
    EXPECT_EQ(h.meta.resync, c.resync) << c.what;
    // The field of the refused move forgets its version in each of the five cases, the row already
    // deleted here included. What tells the cases apart is only whether a fetch is asked for.
    EXPECT_EQ(versions(h.row(EntityKind::Task, "t")), "") << c.what;
  }
}

// A task completed and moved into a list deleted here meanwhile: the
// server's values held aside come back together, so the completion's are
// judged with the list they come with, not parked on the deleted one and
// lost.
TEST(Settle, HeldValuesOfARowComeBackAsOneChange) {
  // Three ways to lose an edit: refused as gone, refused for lack of access, and superseded
  // without a list of the lost fields, which here counts as all four of them lost. Each must give
  // back the held values in the same way.
  const char* results[] = {R"({"status":"rejected","error":"gone"})",
                           R"({"status":"rejected","error":"viewer_read_only"})",
                           R"({"status":"superseded"})"};
  for (const char* result : results) {
    WorkingSetHarness h;
    Row gone = make_row(EntityKind::List, "gone", {{"title", Value("Gone")}}, FieldVersions{{"title", {1, ""}}});
    gone.deleted_at = "2026-01-01T00:00:00.000Z";
    // Only the title has a version, and the operation does not write it. The four fields that the
    // operation does write come without versions, so the versions compared at the end can only
    // have come from the change given back.
    Row t = make_row(EntityKind::Task, "t",
                     {{"list_id", Value("gone")}, {"title", Value("Milk")}, {"is_done", Value(true)},
                      {"completed_at", Value("2026-01-02T00:00:00.000Z")}, {"position", Value("b")}},
                     FieldVersions{{"title", {1, ""}}});
    t.extra.set("~held", json_of(R"({"is_done":{"v":false,"ver":1,"hlc":""},"completed_at":{"v":null,"ver":1,"hlc":""},)"
                                 R"("list_id":{"v":"home","ver":1,"hlc":""},"position":{"v":"a","ver":1,"hlc":""}})"));
    h.rows({make_row(EntityKind::List, "home", {{"title", Value("Home")}}, FieldVersions{{"title", {1, ""}}}), gone, t});
    h.ops({op("o", OpKind::Set, "task", "t",
              {{"is_done", Value(true)}, {"completed_at", Value("2026-01-02T00:00:00.000Z")},
               {"list_id", Value("gone")}, {"position", Value("b")}})});
    Settled s = settle_one(h, "o", result);
    // Four held fields, one change. Split into four, the completion could reach the merge while
    // the row still names the deleted list, before the change of "list_id" has moved it home.
    EXPECT_EQ(s.given_back.size(), 1u) << result;
    h.apply(std::move(s.given_back));
    const Row* r = h.row(EntityKind::Task, "t");
    std::string fields;
    // The held "completed_at" is null, and the lookup is dereferenced without a check: after the
    // merge the field has to be in the row as a null value and not be missing from it.
    for (const char* f : {"list_id", "is_done", "completed_at", "position"}) fields += json::to_string(*r->fields.find(f)) + " ";
    EXPECT_EQ(fields, R"("home" false null "a" )") << result;
    EXPECT_EQ(versions(r), "completed_at=1 is_done=1 list_id=1 position=1 title=1 ") << result;
    EXPECT_TRUE(h.meta.parked.empty()) << result;
  }
}

// A refused edit of a field the server holds no value of (its row came
// without it) leaves nothing to fetch back: the field is empty there, and
// here too, unless a later edit here still writes it. Fields the server
// holds come back with the row fetched again.
TEST(Settle, ARefusedEditOfAFieldTheServerNeverHeldEmptiesIt) {
  for (const char* error : {"gone", "invalid_request"})
    for (const bool later : {false, true}) {
      const std::string what = std::string(error) + (later ? ", edited again since" : "");
      WorkingSetHarness h;
      // The versions tell what the server holds. "list_id" has one, so its value stays until the
      // row is fetched again; "completed_at" has none, so there would be no server value to wait
      // for.
      h.rows({make_row(EntityKind::Task, "t", {{"list_id", Value("gone")}, {"completed_at", Value("2026-01-01T00:00:00.000Z")}},
                       FieldVersions{{"list_id", {1, ""}}, {"title", {1, ""}}})});
      std::vector<Op> ops{op("m", OpKind::Set, "task", "t",
                             {{"list_id", Value("gone")}, {"completed_at", Value("2026-01-01T00:00:00.000Z")}})};
      if (later) ops.push_back(op("n", OpKind::Set, "task", "t", {{"completed_at", Value("2026-01-01T00:00:00.000Z")}}));
      h.ops(ops);
      settle_one(h, "m", std::string(R"({"status":"rejected","error":")") + error + "\"}");
      const Row* t = h.row(EntityKind::Task, "t");
      // A missing field and a null one both count as empty. With the later edit waiting, the value
      // is that edit's own and must stay, even though it is the same text as the refused one.
      EXPECT_EQ(t->fields.find("completed_at") ? t->fields.find("completed_at")->is_null() : true, !later) << what;
      EXPECT_EQ(*t->fields.find("list_id"), Value("gone")) << what;
      EXPECT_TRUE(h.meta.resync) << what;
    }
}

// The code decides who is right about the conflict. "not_found" means there is nothing left to
// resolve, so the operation and the local record both go. Another refusal keeps the operation as
// dead and opens the conflict again, its "resolved" going from 1 back to 0.
TEST(Settle, NoteConflictResolutions) {
  for (const char* error : {"not_found", "invalid_request"}) {
    WorkingSetHarness h;
    // The conflict is written straight into its table, already marked as resolved, the way it
    // looks while the resolution waits. Settlement reaches it through queued statements, so both
    // outcomes show only after the commit.
    store::testing::exec_sql(h.conn, "INSERT INTO note_conflicts (id, entity, entity_id, field, loser, resolved) "
                                     "VALUES ('n1', 'task', 't', 'note', 'old', 1)");
    h.ops({op("r", OpKind::Resolve, "note_conflict", "n1", {{"resolved", Value(true)}})});
    settle_one(h, "r", std::string(R"({"status":"rejected","error":")") + error + "\"}");
    h.commit();
    if (std::string_view(error) == "not_found") {
      EXPECT_EQ(h.log(), "");
      EXPECT_EQ(h.stored("SELECT id FROM note_conflicts"), "");
    } else {
      EXPECT_EQ(h.log(), "r,n1,resolve,dead,invalid_request");
      EXPECT_EQ(h.stored("SELECT id, resolved FROM note_conflicts"), "n1,0");
    }
  }
}

// The copy carries just the lost values worth offering to the user. In the first case title and
// note are both lost but only the title is copied; in the second, "superseded_fields" narrows it
// to "is_done". Note and position alone, an entry of today or a label's removal leave no copy. The
// copy's base is taken from the answer's versions, title at 6, and 1.5 is not a whole number, so
// it gives no base.
TEST(Settle, SupersededValuesLeaveADeadCopyForTheUser) {
  struct Case {
    const char* what;
    const char* entity;
    OpKind kind;
    store::FieldMap fields;
    const char* result;
    const char* copy;  // fields and base of the dead copy; "" for none
  } cases[] = {
      {"title and note", "task", OpKind::Set, {{"title", Value("a")}, {"note", Value("n")}},
       R"({"status":"superseded","field_versions":{"title":6,"note":2}})", R"(set {"title":"a"} {"title":6})"},
      {"named field", "task", OpKind::Set, {{"title", Value("a")}, {"is_done", Value(true)}},
       R"({"status":"superseded","superseded_fields":["is_done"],"field_versions":{"is_done":1.5}})",
       R"(set {"is_done":true} {})"},
      {"note and position only", "task", OpKind::Set, {{"note", Value("n")}, {"position", Value("a1")}},
       R"({"status":"superseded"})", ""},
      {"today entry", "today_entry", OpKind::Set, {{"position", Value("a1")}, {"local_date", Value("d")}},
       R"({"status":"superseded"})", ""},
      {"task label", "task_label", OpKind::Remove, {}, R"({"status":"superseded"})", ""},
      {"delete", "step", OpKind::Delete, {}, R"({"status":"superseded","field_versions":{"deleted_at":3}})",
       R"(delete {} {"deleted_at":3})"},
      {"applied", "task", OpKind::Set, {{"title", Value("a")}}, R"({"status":"applied"})", ""},
  };
  for (const Case& c : cases) {
    WorkingSetHarness h;
    // No row is put into the set, so the copy has to be built from the operation and its answer
    // alone.
    Op pushed = op("o", c.kind, c.entity, "r", c.fields);
    pushed.access_epoch = "e1";
    h.ops({pushed});
    const Settled s = settle_one(h, "o", c.result);
    std::string copy;
    for (const Op& o : h.ws().ops)
      copy += std::string(store::op_kind_name(o.kind)) + " " + store::fields_to_json(o.fields) + " " +
              store::base_to_json(o.base);
    EXPECT_EQ(copy, c.copy) << c.what;
    EXPECT_EQ(s.dead, *c.copy ? 1 : 0) << c.what;
    h.commit();
    if (*c.copy) {
      // The copy is an operation of its own: it has a new id from the id source and is created at
      // kNow, but it keeps the stamp and the access epoch of the pushed one.
      EXPECT_EQ(h.stored("SELECT op_id, entity_id, state, error, hlc, created_at, access_epoch FROM oplog"),
                "id-1,r,dead,superseded,0000000000010000," + std::to_string(kNow) + ",e1")
          << c.what;
    } else {
      EXPECT_EQ(h.log(), "") << c.what;
    }
    // A superseded value is no refusal. The copy counts among the dead operations of the context,
    // while the counter of refusals must not move.
    EXPECT_EQ(h.meta.rejected, 0) << c.what;
  }
}

// The row is already gone here when the server keeps its own over the delete, so the local copy is
// wrong and must be fetched. Either answer settles the delete and removes the "~local_delete"
// mark, but a superseded one must not write version 4 into the row, as the operation did not win
// it.
TEST(Settle, ASupersededDeleteOfARowDeletedHereAsksForAResync) {
  for (const char* status : {"superseded", "applied"}) {
    WorkingSetHarness h;
    h.rows({deleted_here(make_row(EntityKind::Task, "t", {{"list_id", Value("L")}}))});
    h.ops({op("d", OpKind::Delete, "task", "t")});
    settle_one(h, "d", std::string(R"({"status":")") + status + R"(","field_versions":{"deleted_at":4}})");
    const Row* r = h.row(EntityKind::Task, "t");
    EXPECT_FALSE(r->extra.contains("~local_delete")) << status;
    EXPECT_EQ(h.meta.resync, std::string_view(status) == "superseded") << status;
    // Only a delete that went through takes the server's version.
    EXPECT_EQ(versions(r), std::string_view(status) == "applied" ? "deleted_at=4@0000000000010000 " : "") << status;
  }
}

TEST(Settle, AcceptedFieldsTakeTheServerVersionsUnlessEditedAgain) {
  WorkingSetHarness h;
  Row t = make_row(EntityKind::Task, "t", {{"title", Value("a")}, {"note", Value("n")}, {"position", Value("a1")}},
                   FieldVersions{{"note", {1, ""}}, {"title", {1, ""}}});
  // Both fields hold a value at version 3. The title is settled at 5, so its held value is
  // outdated and is dropped. The note has a later edit waiting, so it keeps both its held value
  // and its old version 1 for that edit's own answer.
  t.extra.set("~held", json_of(R"({"title":{"v":"x","ver":3,"hlc":""},"note":{"v":"y","ver":3,"hlc":""}})"));
  h.rows({t});
  h.ops({op("o", OpKind::Set, "task", "t", {{"title", Value("a")}, {"note", Value("n")}}),
         op("later", OpKind::Set, "task", "t", {{"note", Value("n2")}})});
  const Settled s = settle_one(
      h, "o",
      R"({"status":"applied","field_versions":{"title":5,"note":6},)"
      R"("field_hlc":{"title":"0000000000020000","note":null},)"
      R"("repaired":{"position":"b7","label_id":3}})");
  const Row* r = h.row(EntityKind::Task, "t");
  EXPECT_EQ(versions(r), "note=1 title=5@0000000000020000 ");
  EXPECT_EQ(held(r), R"({"note":{"v":"y","ver":3,"hlc":""}})");
  // A repaired value is written into the row when it is a string, as the position is. The
  // "label_id" in the same object is a number and must leave no trace.
  EXPECT_EQ(h.field(EntityKind::Task, "t", "position"), "\"b7\"");
  EXPECT_EQ(h.field(EntityKind::Task, "t", "label_id"), "none");
  EXPECT_TRUE(s.given_back.empty());
  h.commit();
  EXPECT_EQ(h.log(), "later,t,set,pending,-");
}

// The pairs are settled in order, and the second edit is still in the set when the first is
// settled. The title therefore skips version 2 as long as b waits and gets 3 from b itself, while
// the note, which only a wrote, takes its version 2 at once. Without a "field_hlc" in the answer,
// the stamp is the operation's own.
TEST(Settle, TwoEditsOfOneRowInOnePushEndWithTheLaterVersion) {
  WorkingSetHarness h;
  h.rows({make_row(EntityKind::Task, "t", {{"title", Value("b")}})});
  h.ops({op("a", OpKind::Set, "task", "t", {{"title", Value("a")}, {"note", Value("n")}}),
         op("b", OpKind::Set, "task", "t", {{"title", Value("b")}})});
  settle(h, {{h.listed("a"), json_of(R"({"status":"applied","field_versions":{"title":2,"note":2}})")},
             {h.listed("b"), json_of(R"({"status":"applied","field_versions":{"title":3}})")}});
  EXPECT_EQ(versions(h.row(EntityKind::Task, "t")), "note=2@0000000000010000 title=3@0000000000010000 ");
  EXPECT_TRUE(h.ws().ops.empty());
}

// Edits recorded while an earlier one of the row was out were made on what
// it wrote: each field it won is their base at the version the server gave.
TEST(Settle, AFieldAnOperationWonIsTheBaseOfTheRowsLaterEditsOfIt) {
  // Each case settles a and lists the bases of the five operations that wait behind it. In the
  // first, b wrote the title and had no base, so it gets 5; d writes only the position and gets
  // nothing; x edits another row and stays empty. In the last, the create also won "deleted_at" at
  // 4, which lifts the base of the row's delete from 3 to 4.
  const struct {
    const char* name;
    Op settled;
    const char* result;
    const char* bases;  // of the waiting operations afterwards
  } cases[] = {
      {"an applied set", op("a", OpKind::Set, "task", "t", {{"title", Value("1")}, {"note", Value("1")}}),
       R"({"status":"applied","field_versions":{"title":5,"note":6}})",
       R"(b,{"title":5}|c,{"note":9}|d,{}|e,{"deleted_at":3}|x,{})"},
      {"a duplicate, with the versions recorded for it",
       op("a", OpKind::Set, "task", "t", {{"title", Value("1")}, {"note", Value("1")}}),
       R"({"status":"duplicate","field_versions":{"title":5,"note":6}})",
       R"(b,{"title":5}|c,{"note":9}|d,{}|e,{"deleted_at":3}|x,{})"},
      {"a superseded field is no base", op("a", OpKind::Set, "task", "t", {{"title", Value("1")}, {"note", Value("1")}}),
       R"({"status":"superseded","superseded_fields":["title"],"field_versions":{"title":5,"note":6}})",
       R"(b,{}|c,{"note":9}|d,{}|e,{"deleted_at":3}|x,{})"},
      {"a create, its row's delete included", op("a", OpKind::Create, "task", "t", {{"title", Value("1")}}),
       R"({"status":"applied","field_versions":{"title":1,"deleted_at":4}})",
       R"(b,{"title":1}|c,{"note":9}|d,{}|e,{"deleted_at":4}|x,{})"},
  };
  for (const auto& c : cases) {
    WorkingSetHarness h;
    h.rows({make_row(EntityKind::Task, "t", {{"title", Value("2")}})});
    // Its base is already above the 6 that the answer gives for the note. A base may only rise, so
    // 9 has to stay.
    Op higher = op("c", OpKind::Set, "task", "t", {{"note", Value("2")}});
    higher.base = {{"note", 9}};
    Op deletes = op("e", OpKind::Delete, "task", "t");
    deletes.base = {{"deleted_at", 3}};
    h.ops({c.settled, op("b", OpKind::Set, "task", "t", {{"title", Value("2")}}), higher,
           op("d", OpKind::Move, "task", "t", {{"position", Value("a2")}}), deletes,
           op("x", OpKind::Set, "task", "other", {{"title", Value("2")}})});
    settle_one(h, "a", c.result);
    h.commit();
    // Dead operations are left out because the superseded case adds a copy of the lost title,
    // which is not among the operations whose bases are tested.
    EXPECT_EQ(h.stored("SELECT op_id, base FROM oplog WHERE state != 'dead' ORDER BY seq"), c.bases) << c.name;
  }
}

// A server value newer than the settled one, pulled while the operation was
// out, is the field's value now.
TEST(Settle, AHeldValueNewerThanTheSettledVersionComesBack) {
  // The held title has version 4. Settled at 3, the operation was written before it, so the held
  // value comes back; settled at 4, the held value is not newer and is dropped. Only a strictly
  // higher version returns.
  for (const int64_t settled : {3, 4}) {
    WorkingSetHarness h;
    h.rows({edited_task()});  // title held at version 4
    h.ops({op("o", OpKind::Set, "task", "t", {{"title", Value("mine")}})});
    const Settled s = settle_one(
        h, "o", R"({"status":"duplicate","field_versions":{"title":)" + std::to_string(settled) + "}}");
    EXPECT_EQ(changes_text(s.given_back),
              settled == 3 ? R"(task:t {"title":"server title"} title=4 @00000000000a0000;)" : "")
        << settled;
    const Row* r = h.row(EntityKind::Task, "t");
    // The row shows the settled version and not yet 4, even when the held value is given back: the
    // change raises it only when the caller merges it.
    EXPECT_EQ(versions(r), "note=2 title=" + std::to_string(settled) + "@0000000000010000 ") << settled;
    EXPECT_EQ(held(r), "none") << settled;
  }
}

// The value given back carries the one field, whatever else its row needs
// to stand: the merge takes it into the row as it is.
TEST(Settle, AValueHeldWhileTheLosingEditWasOutEndsInTheRowOfEveryKind) {
  const Row task = make_row(EntityKind::Task, "T", {{"list_id", Value("L")}, {"title", Value("t")}});
  struct Case {
    Row row;
    const char* field;
  } cases[] = {
      {make_row(EntityKind::Label, "r", {{"name", Value("home")}, {"color", Value("blue")}}), "color"},
      {make_row(EntityKind::TodayEntry, "r",
                {{"task_id", Value("T")}, {"local_date", Value("2026-06-10")}, {"position", Value("a1")}}),
       "position"},
      {make_row(EntityKind::Link, "r",
                {{"task_id", Value("T")}, {"url", Value("https://example.test/")}, {"title", Value("mine")}}),
       "title"},
      {make_row(EntityKind::Step, "r", {{"task_id", Value("T")}, {"title", Value("mine")}}), "title"},
  };
  for (Case& c : cases) {
    const std::string entity(store::entity_kind_name(c.row.kind));
    WorkingSetHarness h;
    c.row.fv[c.field] = {2, ""};
    c.row.extra.set("~held", json_of(std::string(R"({")") + c.field + R"(":{"v":"a9","ver":3,"hlc":"h"}})"));
    // The list and the task are there as parents for the rows that name them, so that the merge
    // has no reason to park a change, which the last check of the loop looks for.
    h.rows({make_row(EntityKind::List, "L"), task, c.row});
    h.ops({op("o", OpKind::Set, entity, "r", {{c.field, Value("a5")}})});
    const Settled s = settle_one(
        h, "o", std::string(R"({"status":"superseded","field_versions":{")") + c.field + R"(":3}})");
    // The change names one field of a row that needs others, such as a link's task and address.
    // The value has to go from the edit's a5 to the server's a9 with version 3, the other fields
    // being taken from the row as it stands.
    h.apply(s.given_back);
    EXPECT_EQ(h.field(c.row.kind, "r", c.field), "\"a9\"") << entity;
    EXPECT_EQ(versions(h.row(c.row.kind, "r")), std::string(c.field) + "=3@h ") << entity;
    EXPECT_EQ(held(h.row(c.row.kind, "r")), "none") << entity;
    EXPECT_TRUE(h.meta.parked.empty()) << entity;
  }
}

TEST(Settle, AnAcceptedAddPassesItsDeleteVersionToTheWaitingRemove) {
  WorkingSetHarness h;
  h.rows({make_row(EntityKind::TaskLabel, "tl", {{"task_id", Value("t")}, {"label_id", Value("l")}})});
  // A remove that already knows a higher version than the add's answer. The answer's 7 goes to r1,
  // which has no base, and must not lower the 9 here.
  Op old_remove = op("r2", OpKind::Remove, "task_label", "tl");
  old_remove.base = {{"deleted_at", 9}};
  h.ops({op("a", OpKind::Add, "task_label", "tl", {{"task_id", Value("t")}, {"label_id", Value("l")}}),
         op("r1", OpKind::Remove, "task_label", "tl"), old_remove});
  settle_one(h, "a", R"({"status":"duplicate","field_versions":{"deleted_at":7}})");
  EXPECT_EQ(versions(h.row(EntityKind::TaskLabel, "tl")), "deleted_at=7@0000000000010000 ");
  h.commit();
  EXPECT_EQ(h.stored("SELECT op_id, base FROM oplog ORDER BY seq"), R"(r1,{"deleted_at":7}|r2,{"deleted_at":9})");
}

// An add writes its row live, so an add whose "deleted_at" lost met a delete
// on the server (one this device kept off while the add waited): the row
// ends deleted here too, unless a later add of it still waits.
TEST(Settle, AnAddThatLostItsRowToADeleteTakesTheDelete) {
  // What counts is which field lost. If "deleted_at" did, the row takes the delete and the
  // server's versions; if only the position did, the row stays live. With a second add waiting,
  // the row stays live too and keeps "deleted_at" at 1, since that add writes the same fields and
  // gets its own answer.
  const struct {
    const char* name;
    const char* result;
    bool later_add;
    bool deleted;
    const char* versions;
  } cases[] = {
      {"lost to a delete",
       R"({"status":"superseded","superseded_fields":["deleted_at"],)"
       R"("field_versions":{"position":2,"deleted_at":3},"field_hlc":{"deleted_at":"h"}})",
       false, true, "deleted_at=3@h position=2@0000000000010000 "},
      {"lost to a delete, another add waiting",
       R"({"status":"superseded","superseded_fields":["deleted_at"],"field_versions":{"position":2,"deleted_at":3}})",
       true, false, "deleted_at=1 "},
      {"only its position lost",
       R"({"status":"superseded","superseded_fields":["position"],"field_versions":{"position":2,"deleted_at":1}})",
       false, false, "deleted_at=1@0000000000010000 "},
  };
  for (const auto& c : cases) {
    WorkingSetHarness h;
    const store::FieldMap fields{
        {"task_id", Value("t")}, {"local_date", Value("2024-01-01")}, {"position", Value("b")}};
    Row entry = make_row(EntityKind::TodayEntry, "e", fields, FieldVersions{{"deleted_at", {1, ""}}});
    entry.extra.set("~held", json_of(R"({"position":{"v":"c","ver":1,"hlc":""}})"));
    h.rows({entry});
    std::vector<Op> ops{op("a", OpKind::Add, "today_entry", "e", fields)};
    if (c.later_add) ops.push_back(op("a2", OpKind::Add, "today_entry", "e", fields));
    h.ops(ops);
    settle_one(h, "a", c.result);
    const Row* r = h.row(EntityKind::TodayEntry, "e");
    EXPECT_EQ(r->deleted_at, c.deleted ? std::optional(hlc::format_iso_time_ms(kNow)) : std::nullopt) << c.name;
    // The held position is checked only for the deleted row, where it has to go with it. In the
    // other cases the row lives on and this test says nothing about it.
    if (c.deleted) {
      EXPECT_EQ(held(r), "none") << c.name;
    }
    EXPECT_EQ(versions(r), c.versions) << c.name;
  }
}

// A create whose row the server holds deleted (a next occurrence another
// device made and deleted) deletes it here with what hangs on it, and is
// kept as a refused creation, all its fields with it. A value held for the
// row goes with it.
TEST(Settle, ACreateThatLostItsRowToADeleteDeletesItWithItsChildren) {
  // With a delete of the row waiting in the log, settlement leaves the deleting to that operation,
  // so the row and its step keep no deletion time here. The refused copy is the same in both runs.
  for (const bool later_delete : {false, true}) {
    WorkingSetHarness h;
    const store::FieldMap fields{{"list_id", Value("L")}, {"title", Value("Water")}};
    Row n = make_row(EntityKind::Task, "n", fields);
    n.extra.set("~held", json_of(R"({"title":{"v":"theirs","ver":1,"hlc":""}})"));
    h.rows({n, make_row(EntityKind::Step, "s", {{"task_id", Value("n")}})});
    std::vector<Op> ops{op("c", OpKind::Create, "task", "n", fields)};
    if (later_delete) ops.push_back(op("d", OpKind::Delete, "task", "n", {}));
    h.ops(ops);
    const Settled s = settle_one(h, "c",
                                 R"({"status":"superseded","superseded_fields":["deleted_at","title"],)"
                                 R"("field_versions":{"title":1,"deleted_at":2},"field_hlc":{"deleted_at":"h"}})");
    // The task and its step are expected to get the same deletion time, that of the settlement,
    // and not a time from the server, which sent only a version and a stamp.
    const std::optional<std::string> now = later_delete ? std::nullopt : std::optional(hlc::format_iso_time_ms(kNow));
    const Row* r = h.row(EntityKind::Task, "n");
    EXPECT_EQ(r->deleted_at, now) << later_delete;
    EXPECT_EQ(h.row(EntityKind::Step, "s")->deleted_at, now) << later_delete;
    if (!later_delete) {
      // What it lost takes the server's versions: made again here, it
      // writes over them.
      EXPECT_EQ(versions(r), "deleted_at=2@h title=1@0000000000010000 ");
      EXPECT_EQ(held(r), "none");
      EXPECT_TRUE(s.given_back.empty());
    }
    // The create lost its title as well, and nothing brought the server's one. No fetch is needed
    // all the same, because the row that would show it is deleted.
    EXPECT_FALSE(h.meta.resync);
    EXPECT_EQ(s.dead, 1);
    h.commit();
    // The answer names just "deleted_at" and the title as lost, yet the copy has the list too: the
    // whole row was refused, and the user needs all of its fields to make it again. The base takes
    // both versions the answer gave.
    EXPECT_EQ(h.stored("SELECT kind, fields, base, error FROM oplog WHERE state = 'dead'"),
              R"(create,{"list_id":"L","title":"Water"},{"deleted_at":2,"title":1},superseded)");
  }
}

// Edits of the row made while its create was out would be refused with it:
// waiting, they go into the create's refused copy, which shows the row as
// it was left here; one sent with the create waits for its own result.
TEST(Settle, EditsWaitingBehindACreateThatLostItsRowAreRefusedWithIt) {
  WorkingSetHarness h;
  const store::FieldMap fields{{"list_id", Value("L")}, {"title", Value("Water")}};
  h.rows({make_row(EntityKind::Task, "n", {{"list_id", Value("L")}, {"title", Value("Renamed")}})});
  // The states matter here. The create and "sent" are out with the server, while e and m are still
  // waiting, so only the latter two can be folded into the copy. The edit of task x must stay out
  // of it.
  h.ops({op("c", OpKind::Create, "task", "n", fields, store::OpState::Inflight),
         op("sent", OpKind::Set, "task", "n", {{"is_starred", Value(true)}}, store::OpState::Inflight),
         op("e", OpKind::Set, "task", "n", {{"title", Value("Renamed")}}),
         op("m", OpKind::Move, "task", "n", {{"list_id", Value("M")}}),
         op("other", OpKind::Set, "task", "x", {{"title", Value("Other")}})});
  const Settled s = settle_one(h, "c",
                               R"({"status":"superseded","superseded_fields":["deleted_at"],)"
                               R"("field_versions":{"deleted_at":2},"field_hlc":{"deleted_at":"h"}})");
  EXPECT_TRUE(h.row(EntityKind::Task, "n")->deleted_at);
  EXPECT_EQ(s.dead, 1);
  h.commit();
  EXPECT_EQ(h.stored("SELECT op_id, state FROM oplog WHERE state != 'dead' ORDER BY seq"), "sent,inflight|other,pending");
  // The waiting edits are laid over the create's own fields: Water becomes Renamed and list L
  // becomes M. The star is missing because its edit is still out and gets its own answer. One copy
  // stands for three operations, hence the single dead one counted above.
  EXPECT_EQ(h.stored("SELECT kind, fields, error FROM oplog WHERE state = 'dead'"),
            R"(create,{"list_id":"M","title":"Renamed"},superseded)");
}

// A create that lost its row to a delete the server has since undone (the
// row made again elsewhere, brought live by the same answer) loses nothing:
// the row stays, no refused copy is kept, and what waits on it goes out.
TEST(Settle, ACreateWhoseDeleteTheAnswerUndoesKeepsItsRowAndWaitingEdits) {
  // A null deletion time at version 3, above the 2 at which the create lost its row: the delete
  // that won has since been undone. The change after it carries the delete itself at version 2 and
  // so undoes nothing.
  store::RemoteChange again = store::new_remote_change("task", "n", {{"deleted_at", Value()}});
  again.field_versions.emplace("deleted_at", 3);
  store::RemoteChange gone = store::new_remote_change("task", "n", {{"deleted_at", Value("2026-06-10T08:00:00.000Z")}});
  gone.field_versions.emplace("deleted_at", 2);
  for (const bool undone : {true, false}) {
    WorkingSetHarness h;
    const store::FieldMap fields{{"list_id", Value("L")}, {"title", Value("Water")}};
    h.rows({make_row(EntityKind::Task, "n", fields)});
    h.ops({op("c", OpKind::Create, "task", "n", fields, store::OpState::Inflight),
           op("e", OpKind::Set, "task", "n", {{"is_done", Value(true)}})});
    // Named here so that it outlives the call: settlement sees the answer's changes through a
    // span.
    const std::vector<store::RemoteChange> pulled{undone ? again : gone};
    const Settled s = settle_one(h, "c",
                                 R"({"status":"superseded","superseded_fields":["deleted_at"],)"
                                 R"("field_versions":{"deleted_at":2,"title":1,"list_id":1}})",
                                 pulled);
    EXPECT_EQ(h.row(EntityKind::Task, "n")->deleted_at.has_value(), !undone) << undone;
    EXPECT_EQ(s.dead, undone ? 0 : 1) << undone;
    h.commit();
    // In the first run the create leaves and the edit stays to go out. In the second the edit has
    // gone into the create's refused copy, so a single dead create remains.
    EXPECT_EQ(h.stored("SELECT kind || ',' || state FROM oplog ORDER BY seq"), undone ? "set,pending" : "create,dead")
        << undone;
  }
}

// A field a create lost takes the server's value: one held aside comes back;
// otherwise the field forgets its version, and the row is fetched again
// unless the answer brings the field at the version that won.
TEST(Settle, AFieldACreateLostTakesTheServersValue) {
  store::RemoteChange brought = store::new_remote_change("task", "n", {{"title", Value("theirs")}});
  brought.field_versions.emplace("title", 2);
  // Holds the title at version 1 while the create lost to version 2. A change of the right field
  // is not enough: an older value would leave the row without the one that won, so a fetch is
  // still needed.
  store::RemoteChange older = brought;
  older.field_versions["title"] = 1;
  const struct {
    const char* what;
    bool held;
    std::vector<store::RemoteChange> pulled;
    bool resync;
    const char* given_back;
  } cases[] = {
      {"held", true, {}, false, R"(task:n {"title":"theirs"} title=2 @h2;)"},
      {"not held", false, {}, true, ""},
      {"brought by the answer", false, {brought}, false, ""},
      {"an older value in the answer", false, {older}, true, ""},
  };
  for (const auto& c : cases) {
    WorkingSetHarness h;
    const store::FieldMap fields{{"list_id", Value("L")}, {"title", Value("mine")}};
    Row n = make_row(EntityKind::Task, "n", fields, FieldVersions{{"list_id", {1, ""}}, {"title", {1, ""}}});
    if (c.held) n.extra.set("~held", json_of(R"({"title":{"v":"theirs","ver":2,"hlc":"h2"}})"));
    h.rows({n});
    Op create = op("c", OpKind::Create, "task", "n", fields);
    // A create of a row the server had deleted at version 2. The answer gives "deleted_at" as 3
    // and names only the title as lost, so the create won the row back and it must stay live here.
    create.base = {{"~server_known", 1}, {"list_id", 1}, {"title", 1}, {"deleted_at", 2}};
    h.ops({create});
    const Settled s = settle_one(h, "c",
                                 R"({"status":"superseded","superseded_fields":["title"],)"
                                 R"("field_versions":{"list_id":1,"title":2,"deleted_at":3}})",
                                 c.pulled);
    EXPECT_EQ(h.meta.resync, c.resync) << c.what;
    EXPECT_EQ(changes_text(s.given_back), c.given_back) << c.what;
    const Row* r = h.row(EntityKind::Task, "n");
    // With a held value the title keeps its version 1 until the given back change brings 2.
    // Without one the version is forgotten, so that the fetched value is not measured against a
    // version whose value this row does not have.
    EXPECT_EQ(versions(r), c.held ? "deleted_at=3@0000000000010000 list_id=1@0000000000010000 title=1 "
                                  : "deleted_at=3@0000000000010000 list_id=1@0000000000010000 ")
        << c.what;
    EXPECT_FALSE(r->deleted_at) << c.what;
    EXPECT_EQ(s.dead, 1) << c.what;
  }
}

// An edit that follows a create which lost the field, made before the
// server's value came, loses too: with no version of the field here, the
// server's value is fetched as for the create. With one, the newer value
// comes with the pulls as for any edit.
TEST(Settle, AnEditLostOnAFieldWithoutAVersionHereFetchesTheRow) {
  // The row's own version of the title is the only thing that decides. The edit loses to version 2
  // in both runs and leaves a dead copy in both, but a row that has version 1 can wait for the
  // ordinary pulls.
  for (const bool versioned : {false, true}) {
    WorkingSetHarness h;
    const store::FieldMap fields{{"list_id", Value("L")}, {"title", Value("mine")}};
    FieldVersions fv{{"list_id", {1, ""}}};
    if (versioned) fv.emplace("title", store::FieldVersion{1, ""});
    h.rows({make_row(EntityKind::Task, "n", fields, fv)});
    Op edit = op("e", OpKind::Set, "task", "n", {{"title", Value("mine")}});
    if (versioned) edit.base = {{"title", 1}};
    h.ops({edit});
    const Settled s =
        settle_one(h, "e", R"({"status":"superseded","superseded_fields":["title"],"field_versions":{"title":2}})", {});
    EXPECT_EQ(h.meta.resync, !versioned) << versioned;
    EXPECT_EQ(s.dead, 1) << versioned;
  }
}

// The server's placement of a list the user is moving waits aside; when the
// move loses, it is the placement here too.
TEST(Settle, APlacementPulledWhileTheMoveWaitedComesBackWhenTheMoveLoses) {
  for (const bool lost : {true, false}) {
    WorkingSetHarness h;
    h.rows({make_row(EntityKind::List, "L"),
            make_row(EntityKind::Home, "L", {{"kind", Value("list")}, {"position", Value("a2")}},
                     FieldVersions{{"position", {1, ""}}})});
    h.ops({op("m", OpKind::Move, "home", "L", {{"position", Value("a2")}})});
    const std::vector<store::RemoteChange> pulled{
        upsert("home_order", "L", {{"position", Value("a9")}}, {{"position", 2}}, {{"position", "h"}})};
    // The pulled placement meets the waiting move: the row keeps the user's a2, and a9 is held at
    // version 2 for the move's answer to release or drop.
    apply_home_placement(h.ws(), h.meta, pulled, kNow);
    EXPECT_EQ(h.field(EntityKind::Home, "L", "position"), "\"a2\"") << lost;
    const Settled s = settle_one(
        h, "m",
        lost ? R"({"status":"superseded","superseded_fields":["position"],"field_versions":{"position":2}})"
             : R"({"status":"applied","field_versions":{"position":3}})");
    // A lost move releases a9. An accepted one is settled at version 3, above the held 2, so the
    // held placement is outdated and nothing comes back.
    EXPECT_EQ(changes_text(s.given_back), lost ? R"(home:L {"position":"a9"} position=2 @h;)" : "") << lost;
    // The change given back names the entity "home", while the pulled one named "home_order". The
    // same merge has to take both.
    apply_home_placement(h.ws(), h.meta, s.given_back, kNow);
    EXPECT_EQ(h.field(EntityKind::Home, "L", "position"), lost ? "\"a9\"" : "\"a2\"") << lost;
    EXPECT_EQ(versions(h.row(EntityKind::Home, "L")), lost ? "position=2@h " : "position=3@0000000000010000 ") << lost;
    EXPECT_EQ(held(h.row(EntityKind::Home, "L")), "none") << lost;
  }
}

TEST(Settle, AnAcceptedDeleteEndsTheRowsParkedChanges) {
  WorkingSetHarness h;
  h.rows({tombstone(make_row(EntityKind::Step, "s", {{"task_id", Value("t")}}))});
  h.ops({op("d", OpKind::Delete, "step", "s")});
  // Two parked rows of the same entity. Only the one with the deleted id may go, so a match on the
  // entity alone would fail here.
  for (const char* id : {"s", "other"}) {
    store::ParkedRow p;
    p.entity = "step";
    p.id = id;
    h.meta.parked.push_back(p);
  }
  settle_one(h, "d", R"({"status":"applied","field_versions":{"deleted_at":2},"field_hlc":{"deleted_at":"h"}})");
  EXPECT_EQ(h.parked(), "step:other/0 ");
  EXPECT_EQ(versions(h.row(EntityKind::Step, "s")), "deleted_at=2@h ");
}

TEST(Settle, ARepairedIdMovesTheRowAndItsWaitingOperations) {
  WorkingSetHarness h;
  h.rows({make_row(EntityKind::List, "old", {{"title", Value("L")}}),
          make_row(EntityKind::Task, "t", {{"list_id", Value("old")}})});
  h.ops({op("c", OpKind::Create, "list", "old", {{"title", Value("L")}}),
         op("s", OpKind::Set, "list", "old", {{"title", Value("L2")}}),
         op("t", OpKind::Create, "task", "t", {{"list_id", Value("old")}})});
  // The server kept the list under another id. The row moves to it and the waiting edit is pointed
  // at it, as otherwise that edit would be pushed for an id the server does not have.
  settle_one(h, "c", R"({"status":"applied","repaired":{"id":"new"},"field_versions":{"title":1}})");
  EXPECT_EQ(h.row(EntityKind::List, "old"), nullptr);
  EXPECT_EQ(versions(h.row(EntityKind::List, "new")), "");  // a later edit of the title waits
  h.commit();
  EXPECT_EQ(h.stored("SELECT id FROM lists"), "new");
  EXPECT_EQ(h.stored("SELECT list_id FROM tasks"), "old");  // the server sends the tasks again
  EXPECT_EQ(h.log(), "s,new,set,pending,-|t,t,create,pending,-");
}

// Unlike a repaired list, the new id is already a label here, so the two rows have to become one
// and the task labels are rewritten on the spot. Links that would then name the same task and
// label twice are reduced to one.
TEST(Settle, ALabelRepairedToOneTheUserHasMergesItsTaskLabels) {
  WorkingSetHarness h;
  const auto tl = [](std::string id, std::string task, std::string label) {
    return make_row(EntityKind::TaskLabel, std::move(id),
                    {{"task_id", Value(std::move(task))}, {"label_id", Value(std::move(label))}});
  };
  // Task T has both labels, so tl1 turns into a second link of T to "theirs" and has to go,
  // leaving tl2. Task U has only "mine", so tl3 stays and just changes its label.
  h.rows({make_row(EntityKind::Label, "mine", {{"name", Value("home")}}),
          make_row(EntityKind::Label, "theirs", {{"name", Value("home")}}), tl("tl1", "T", "mine"),
          tl("tl2", "T", "theirs"), tl("tl3", "U", "mine")});
  h.ops({op("c", OpKind::Create, "label", "mine", {{"name", Value("home")}}),
         op("a1", OpKind::Add, "task_label", "tl1", {{"task_id", Value("T")}, {"label_id", Value("mine")}}),
         op("a3", OpKind::Add, "task_label", "tl3", {{"task_id", Value("U")}, {"label_id", Value("mine")}}),
         op("n", OpKind::Set, "label", "mine", {{"name", Value("Home")}})});
  settle_one(h, "c", R"({"status":"applied","repaired":{"id":"theirs"}})");
  h.commit();
  // The surviving label keeps its own name. The waiting rename to "Home" stays in the log, now
  // aimed at "theirs", and is settled by its own answer.
  EXPECT_EQ(h.stored("SELECT id, name FROM labels ORDER BY id"), "theirs,home");
  EXPECT_EQ(h.stored("SELECT id, task_id, label_id FROM task_labels ORDER BY id"), "tl2,T,theirs|tl3,U,theirs");
  // The add of tl1 leaves the log with its row. The add of tl3 must name the surviving label,
  // because its fields are what the server will get.
  EXPECT_EQ(h.stored("SELECT op_id, entity_id, fields FROM oplog ORDER BY seq"),
            R"(a3,tl3,{"task_id":"U","label_id":"theirs"}|n,theirs,{"name":"Home"})");
}

TEST(Settle, SettingsKeepTheirRecordInStep) {
  // Settings have no row with field versions. Their state is a record in the device table, by
  // setting key, each entry with the setting's id, version and stamp and, while an edit is out,
  // the server's held value inside it. The edit is settled against the held version 5.
  const char* record =
      R"({"add_to_top":{"id":"s1","v":2,"hlc":"h2","held":{"id":"s1","v":5,"hlc":"h5","value":true}}})";
  struct Case {
    const char* what;
    const char* result;
    // With a second edit of the setting waiting, the whole entry has to stay as it was, held value
    // included, for that edit's answer to decide.
    bool later_edit;
    const char* entry;
    const char* given_back;
  } cases[] = {
      {"applied after what was held", R"({"status":"applied","field_versions":{"value":6}})", false,
       R"({"id":"s1","v":6,"hlc":"0000000000010000"})", ""},
      // A value pulled while the operation was out is newer than the one
      // it wrote: it comes back.
      {"applied before what was held", R"({"status":"duplicate","field_versions":{"value":3}})", false,
       R"({"id":"s1","v":3,"hlc":"0000000000010000"})",
       R"(setting:s1 {"key":"add_to_top","value":true} value=5 @h5;)"},
      {"edited again", R"({"status":"applied","field_versions":{"value":3}})", true,
       R"({"id":"s1","v":2,"hlc":"h2","held":{"id":"s1","v":5,"hlc":"h5","value":true}})", ""},
      {"superseded", R"({"status":"superseded","superseded_fields":["value"]})", false,
       R"({"id":"s1","v":2,"hlc":"h2"})",
       R"(setting:s1 {"key":"add_to_top","value":true} value=5 @h5;)"},
      {"repaired",
       R"({"status":"applied","repaired":{"id":"s9"},"field_versions":{"value":4},"field_hlc":{"value":"h4"}})",
       false, R"({"id":"s9","v":4,"hlc":"h4"})", ""},
  };
  for (const Case& c : cases) {
    WorkingSetHarness h;
    store::testing::exec_sql(h.conn, std::string("INSERT INTO device (key, value) VALUES ('sync.settings', '") +
                                         record + "')");
    std::vector<Op> ops = {op("o", OpKind::Set, "setting", "s1", {{"value", Value(false)}})};
    if (c.later_edit) ops.push_back(op("o2", OpKind::Set, "setting", "s1", {{"value", Value(true)}}));
    h.ops(ops);
    const Settled s = settle_one(h, "o", c.result);
    // When an edit is superseded the entry keeps version 2 and loses only the held part; version 5
    // arrives when the given back change is merged. A repaired id replaces s1 in the entry, and
    // the value held under s1 is dropped without coming back.
    EXPECT_EQ(json::to_string(*h.ws().device.find(store::kSyncSettingsKey)->find("add_to_top")), c.entry) << c.what;
    EXPECT_EQ(changes_text(s.given_back), c.given_back) << c.what;
    // A superseded setting leaves no dead copy, in contrast to a task's title: the server's value
    // simply takes over.
    EXPECT_EQ(s.dead, 0) << c.what;
  }
}

TEST(Settle, OperationsAlreadyDeadAreNotSettledAgain) {
  WorkingSetHarness h;
  h.rows({edited_task()});
  h.ops({op("o", OpKind::Set, "task", "t", {{"title", Value("mine")}})});
  // A copy taken before settling, used for both pairs. It does not change when the first answer
  // makes the operation dead, so the second pair can be recognised as settled only by looking at
  // the operation in the set.
  const Op pushed = h.listed("o");
  const Settled s = settle(h, {{pushed, json_of(R"({"status":"rejected","error":"gone"})")},
                               {pushed, json_of(R"({"status":"applied","field_versions":{"title":9}})")}});
  EXPECT_EQ(s.dead, 1);
  // Had the second answer been taken, the title would stand at version 9 here. The row must keep
  // the state that the refusal left.
  EXPECT_EQ(versions(h.row(EntityKind::Task, "t")), "note=2 ");
  h.commit();
  EXPECT_EQ(h.log(), "o,t,set,dead,gone");
}

}  // namespace
}  // namespace bx::sync
