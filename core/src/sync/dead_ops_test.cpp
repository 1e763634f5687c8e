/*
 * Exercises the resolutions of dead operations against a harness that is seeded with rows and log
 * entries. The calls edit one working set, so a later call in a test sees what an earlier one did;
 * a commit then writes the set out, and SQL queries check the stored rows and log. Cases that
 * differ by a flag run in a loop with a fresh harness per value, which keeps generated ids such as
 * id-1 predictable.
 */
#include "sync/dead_ops.h"

#include <gtest/gtest.h>

#include "store/entity_kinds.h"
#include "sync/settle_test_support.h"

namespace bx::sync {
namespace {

using namespace testing;
using store::FieldVersions;

// Sets the state as well as the error, because the code under test looks at both: an operation
// with an error that is not in the dead state does not count as dead.
Op dead(Op o, std::string error) {
  o.state = store::OpState::Dead;
  o.error = std::move(error);
  return o;
}

// The user's "copy to tasks" of a dead operation: a new task, made as the
// engine makes it.
auto copy_to_new_task(WorkingSetHarness& h, std::string_view op_id) {
  // The maker reads the working set when it is called, so with several copies a later task is
  // placed with the earlier ones already in the inbox. The same id source serves the new tasks and
  // the rows carried onto them.
  return copy_dead_to_task(
      h.ws(), op_id,
      [&h](const std::string& title, const std::string& note) { return task_from_dead_op(h.ids, kNow, h.ws(), title, note); },
      h.ids);
}

// Flattens a result into one string so that a single comparison covers kind and text: "ok",
// "already_handled", or "changed:theirs" when the error carries a value.
std::string failure(const DeadOpResult<void>& r) {
  if (r) return "ok";
  // Indexed by the numeric value of DeadOpErrorKind, so these names must keep the order of that
  // enum.
  const char* names[] = {"already_handled", "lost_access", "changed"};
  return std::string(names[int(r.error().kind)]) + (r.error().text.empty() ? "" : ":" + r.error().text);
}

TEST(DeadOps, ReasonsAndWhatCanBePutBack) {
  // Matching is exact and case-sensitive: "Gone" falls to "refused", as do an unknown text and a
  // missing error.
  const std::pair<std::optional<std::string>, const char*> reasons[] = {
      {"gone", "gone"},          {"superseded", "superseded"},          {"op_expired", "expired"},
      {"lost_access", "lost_access"}, {"owner_required", "lost_access"}, {"membership_ended", "lost_access"},
      {"viewer_read_only", "lost_access"}, {"held", "refused"},          {std::nullopt, "refused"},
      {"Gone", "refused"}};
  for (const auto& [error, reason] : reasons) EXPECT_EQ(dead_reason(error), reason) << error.value_or("none");

  // `live_row` false stores the same row as a tombstone. The cases change one thing at a time: the
  // first is accepted, while the same set fails on a deleted row, on a label, or with the error
  // "gone". A create is accepted when expired but not when "gone" or "superseded".
  struct Case {
    Op op;
    bool live_row;
    bool can;
  } cases[] = {
      {dead(op("a", OpKind::Set, "task", "r"), "superseded"), true, true},
      {dead(op("a", OpKind::Move, "step", "r"), "op_expired"), true, true},
      {dead(op("a", OpKind::Delete, "group", "r"), "superseded"), true, true},
      {dead(op("a", OpKind::Set, "task", "r"), "superseded"), false, false},
      {dead(op("a", OpKind::Set, "label", "r"), "superseded"), true, false},
      {dead(op("a", OpKind::Set, "task", "r"), "gone"), true, false},
      {dead(op("a", OpKind::Set, "list", "r"), "owner_required"), true, false},
      {dead(op("a", OpKind::Create, "task", "r"), "op_expired"), true, true},
      {dead(op("a", OpKind::Create, "task", "r"), "gone"), true, false},
      {dead(op("a", OpKind::Create, "task", "r"), "superseded"), true, false},
  };
  // The operation goes straight to can_put_back and is not put in the log, since that function
  // looks up the row but not the operation.
  for (const Case& c : cases) {
    WorkingSetHarness h;
    const auto kind = store::parse_entity_kind(c.op.entity);
    Row r = make_row(*kind, "r");
    h.rows({c.live_row ? r : tombstone(r)});
    EXPECT_EQ(can_put_back(h.ws(), c.op), c.can) << c.op.entity << " " << *c.op.error;
  }

  // Operation b names the same row but is not dead, and c is dead for another reason, so each half
  // of the condition is tested alone.
  const std::vector<Op> ops = {dead(op("a", OpKind::Set, "task", "r"), "viewer_read_only"),
                               op("b", OpKind::Set, "task", "r"), dead(op("c", OpKind::Set, "task", "r"), "gone")};
  EXPECT_TRUE(has_lost_access(ops, "a"));
  EXPECT_FALSE(has_lost_access(ops, "b"));
  EXPECT_FALSE(has_lost_access(ops, "c"));
}

TEST(DeadOps, AChangeOverANewerServerVersionWaitsForConfirmation) {
  // The row must end up the same either way; record_ops decides just whether a new operation is
  // logged.
  for (const bool record_ops : {true, false}) {
    WorkingSetHarness h;
    // The title stands at version 5 while the operation below was made on 3, so the row has moved
    // past it.
    h.rows({make_row(EntityKind::Task, "t", {{"title", Value("theirs")}, {"list_id", Value("L")}},
                     FieldVersions{{"title", {5, "x"}}})});
    Op o = dead(op("d", OpKind::Set, "task", "t", {{"title", Value("mine")}}), "superseded");
    o.base = {{"title", 3}};
    h.ops({o});
    EXPECT_EQ(describe_dead_change(h.ws(), h.listed("d")), (DeadChange{"theirs", true}));
    // The refusal carries the row's current title, and the next line checks that the row was not
    // touched.
    EXPECT_EQ(failure(put_back_dead_op(h.ws(), "d", false, record_ops, h.ids)), "changed:theirs");
    EXPECT_EQ(h.field(EntityKind::Task, "t", "title"), "\"theirs\"");
    EXPECT_EQ(failure(put_back_dead_op(h.ws(), "d", true, record_ops, h.ids)), "ok");
    // The successful call removed the operation, so repeating it finds nothing and cannot write
    // twice.
    EXPECT_EQ(failure(put_back_dead_op(h.ws(), "d", true, record_ops, h.ids)), "already_handled");
    h.commit();
    EXPECT_EQ(h.stored("SELECT title FROM tasks"), "mine");
    // The dead entry is gone in both runs. With record_ops its successor has a new id and base 5,
    // the row's version, in place of the old base 3; without it the log is empty.
    EXPECT_EQ(h.stored("SELECT op_id, kind, fields, base, state FROM oplog"),
              record_ops ? R"(id-1,set,{"title":"mine"},{"title":5},pending)" : "");
  }
}

TEST(DeadOps, DescribedByTheirDisplayField) {
  WorkingSetHarness h;
  // Only list_id has a version here, so it is the one field that can be reported as changed.
  h.rows({make_row(EntityKind::List, "L2", {{"title", Value("Errands")}}),
          make_row(EntityKind::Task, "t",
                   {{"list_id", Value("L2")}, {"is_done", Value(true)}, {"note", Value()}, {"title", Value("T")}},
                   FieldVersions{{"list_id", {2, ""}}})});
  // The operations are built on the fly and do not enter the log; describe_dead_change needs just
  // the row they name.
  const auto describe = [&](OpKind kind, store::FieldMap fields, store::BaseVersions base = {}) {
    Op o = dead(op("d", kind, "task", "t", std::move(fields)), "superseded");
    o.base = std::move(base);
    return describe_dead_change(h.ws(), o);
  };
  // The move names list L, but the text is the title of L2, where the task is now. It comes
  // without a base, which counts as 0 and is below version 2, hence changed.
  EXPECT_EQ(describe(OpKind::Move, {{"position", Value("a")}, {"list_id", Value("L")}}), (DeadChange{"Errands", true}));
  // Same move made on version 2, equal to the row's version, so nothing has moved on.
  EXPECT_EQ(describe(OpKind::Move, {{"list_id", Value("L")}}, {{"list_id", 2}}), (DeadChange{"Errands", false}));
  // is_done ranks ahead of note among the display fields although the operation lists note first.
  // The value is not a string, so it appears as its JSON text.
  EXPECT_EQ(describe(OpKind::Set, {{"note", Value("n")}, {"is_done", Value(false)}}), (DeadChange{"true", false}));
  // The row's note is null, which reads as empty text.
  EXPECT_EQ(describe(OpKind::Set, {{"note", Value("n")}}), (DeadChange{"", false}));
  EXPECT_EQ(describe(OpKind::Delete, {}), (DeadChange{"", false}));
}

TEST(DeadOps, ADeleteIsPutBackWithWhatHangsBelowIt) {
  WorkingSetHarness h;
  // Two lists share the group. List L has a live task T with one row of each child kind and a
  // tombstoned task T0; L2 with U and its step is the part that has to survive.
  h.rows({make_row(EntityKind::Group, "G"), make_row(EntityKind::List, "L", {{"group_id", Value("G")}}),
          make_row(EntityKind::List, "L2", {{"group_id", Value("G")}}), under(EntityKind::Task, "T", "list_id", "L"),
          tombstone(under(EntityKind::Task, "T0", "list_id", "L")), under(EntityKind::Task, "U", "list_id", "L2"),
          under(EntityKind::Step, "S", "task_id", "T"), under(EntityKind::TaskLabel, "TL", "task_id", "T"),
          under(EntityKind::TodayEntry, "TE", "task_id", "T"), under(EntityKind::Link, "K", "task_id", "T"),
          under(EntityKind::Attachment, "A", "task_id", "T"), under(EntityKind::Step, "SU", "task_id", "U")});
  h.ops({dead(op("dl", OpKind::Delete, "list", "L"), "superseded"),
         dead(op("dg", OpKind::Delete, "group", "G"), "op_expired")});
  // Passes without confirmation because a delete is described as unchanged.
  EXPECT_EQ(failure(put_back_dead_op(h.ws(), "dl", false, true, h.ids)), "ok");
  // T0 stays in the set: the cascade passes over rows that are already tombstones.
  EXPECT_EQ(h.all_rows(), "group:G list:L2 task:T0 task:U step:SU ");
  EXPECT_EQ(failure(put_back_dead_op(h.ws(), "dg", false, true, h.ids)), "ok");
  // Of the group's remaining contents just the group row goes; L2 and what is in it stay.
  EXPECT_EQ(h.all_rows(), "list:L2 task:T0 task:U step:SU ");
  EXPECT_EQ(h.field(EntityKind::List, "L2", "group_id"), "null");
  h.commit(true);
  // The ungrouped list gives a set and the removed rows give deletes, with "remove" for the label
  // link and the Today entry. T0 has no entry, as it was not part of the cascade.
  EXPECT_EQ(h.stored("SELECT entity, entity_id, kind FROM oplog ORDER BY entity, entity_id"),
            "attachment,A,delete|group,G,delete|link,K,delete|list,L,delete|list,L2,set|step,S,delete|"
            "task,T,delete|task_label,TL,remove|today_entry,TE,remove");
}

TEST(DeadOps, AnExpiredCreateIsMadeAgainWithWhatWasHeldBehindIt) {
  WorkingSetHarness h;
  // The row says "now" and the create below says "then", which shows which of the two the new
  // create is made from.
  h.rows({make_row(EntityKind::Task, "T",
                   {{"list_id", Value("L")}, {"title", Value("now")}, {"ask_state", Value("open")}},
                   FieldVersions{{"title", {1, ""}}}),
          under(EntityKind::Step, "S", "task_id", "T"), tombstone(under(EntityKind::Step, "S0", "task_id", "T"))});
  // Covers a held create of a live step, one of a deleted step, and a held edit. Just the first
  // gets a successor beside the task.
  h.ops({dead(op("c", OpKind::Create, "task", "T", {{"list_id", Value("L")}, {"title", Value("then")}}), "op_expired"),
         store::testing::held_op("s", OpKind::Create, "step", "S", {{"task_id", Value("T")}}),
         store::testing::held_op("s0", OpKind::Create, "step", "S0", {{"task_id", Value("T")}}),
         store::testing::held_op("e", OpKind::Set, "step", "S", {{"title", Value("x")}})});
  // An empty description means no confirmation is asked for, even though the row's title has a
  // version.
  EXPECT_EQ(describe_dead_change(h.ws(), h.listed("c")), DeadChange{});
  EXPECT_EQ(failure(put_back_dead_op(h.ws(), "c", false, true, h.ids)), "ok");
  // Four operations shrink to two, the task ahead of its step. The step's title is absent because
  // its row has none: the value in the dropped edit is not consulted.
  h.commit();
  // Made from the rows as they are now, a question's fields left out.
  EXPECT_EQ(h.stored("SELECT op_id, entity_id, kind, base, state, json_extract(fields, '$.title'), "
                     "json_extract(fields, '$.task_id'), instr(fields, '\"ask_') FROM oplog ORDER BY seq"),
            "id-1,T,create,{},pending,now,-,0|id-2,S,create,{},pending,-,T,0");
}

TEST(DeadOps, DiscardAndCopyGiveTheOperationUp) {
  WorkingSetHarness h;
  h.rows({make_row(EntityKind::List, "I", {{"kind", Value("inbox")}}),
          make_row(EntityKind::Label, "Lab", {{"name", Value("Home")}}),
          make_row(EntityKind::Task, "T", {{"list_id", Value("I")}, {"title", Value("Buy")}, {"note", Value("Buy")}})});
  // Four sources of text: a name in the change, a note with the title taken from the row, no text
  // at all on a missing step, and a note that repeats the title.
  h.ops({dead(op("n", OpKind::Set, "label", "Lab", {{"name", Value("House")}}), "superseded"),
         dead(op("t", OpKind::Set, "task", "T", {{"note", Value("milk")}}), "gone"),
         dead(op("x", OpKind::Set, "step", "gone", {{"is_done", Value(true)}}), "rejected"),
         dead(op("d", OpKind::Set, "task", "T", {{"title", Value("Buy")}, {"note", Value("Buy")}}), "gone")});
  const TaskMaker make = [&](const std::string& title, const std::string& note) {
    return task_from_dead_op(h.ids, kNow, h.ws(), title, note);
  };
  const auto copied = [&](std::string_view op_id) {
    auto r = copy_dead_to_task(h.ws(), op_id, make, h.ids);
    if (!r) return std::string("error");
    if (!*r) return std::string("nothing");
    return h.field(EntityKind::Task, **r, "title") + "/" + h.field(EntityKind::Task, **r, "note");
  };
  EXPECT_EQ(copied("n"), R"("House"/"")");   // the change's own name
  EXPECT_EQ(copied("t"), R"("Buy"/"milk")");  // the row's title
  // Having no text is not an error: the operation is given up and no task is made.
  EXPECT_EQ(copied("x"), "nothing");
  EXPECT_EQ(copied("d"), R"("Buy"/"")");      // a note equal to the title is dropped
  // The previous call gave the operation up, so a second copy finds nothing and adds no duplicate.
  EXPECT_EQ(copied("d"), "error");
  EXPECT_EQ(failure(discard_dead_op(h.ws(), "n")), "already_handled");
  h.commit(true);
  // Task T itself plus the three copies; x added none.
  EXPECT_EQ(h.stored("SELECT count(*) FROM tasks WHERE list_id = 'I'"), "4");
  // Each copy is logged as a create, and none of the four dead operations is left.
  EXPECT_EQ(h.stored("SELECT kind, state FROM oplog"), "create,pending|create,pending|create,pending");
}

// A task typed into a list deleted elsewhere, refused as gone, waits with
// what was made on it: copied, the new inbox task takes its title as it is
// now; copied or discarded, it leaves with all of that, nothing logged for
// the server that never had it.
TEST(DeadOps, ATaskCreateRefusedAsGoneLeavesWithWhatWasMadeOnIt) {
  for (const bool copy : {true, false}) {
    WorkingSetHarness h;
    // T sits in a deleted list and has one child of each carried kind. S0 is a tombstone and TL0
    // points to a deleted label, so neither may reach the copy.
    h.rows({make_row(EntityKind::List, "I", {{"kind", Value("inbox")}}),
            tombstone(make_row(EntityKind::List, "Trip", {{"title", Value("Trip")}})),
            make_row(EntityKind::Task, "T", {{"list_id", Value("Trip")}, {"title", Value("Buy train tickets")}}),
            make_row(EntityKind::Step, "S", {{"task_id", Value("T")}, {"title", Value("Compare")}}),
            tombstone(make_row(EntityKind::Step, "S0", {{"task_id", Value("T")}, {"title", Value("Dropped")}})),
            make_row(EntityKind::Label, "L", {{"name", Value("travel")}}),
            tombstone(make_row(EntityKind::Label, "L0", {{"name", Value("old")}})),
            make_row(EntityKind::TaskLabel, "TL", {{"task_id", Value("T")}, {"label_id", Value("L")}}),
            make_row(EntityKind::TaskLabel, "TL0", {{"task_id", Value("T")}, {"label_id", Value("L0")}}),
            make_row(EntityKind::TodayEntry, "E", {{"task_id", Value("T")}, {"local_date", Value("2024-01-01")}})});
    // The create still says "Buy tickets" while the row already says "Buy train tickets", so the
    // copy's title shows that the row is read first.
    h.ops({dead(op("c", OpKind::Create, "task", "T", {{"list_id", Value("Trip")}, {"title", Value("Buy tickets")}}),
                "gone"),
           store::testing::held_op("e", OpKind::Add, "today_entry", "E", {{"task_id", Value("T")}}),
           store::testing::held_op("r", OpKind::Set, "task", "T", {{"title", Value("Buy train tickets")}}),
           store::testing::held_op("s", OpKind::Create, "step", "S", {{"task_id", Value("T")}})});
    std::optional<std::string> made;
    if (copy) {
      auto r = copy_to_new_task(h, "c");
      ASSERT_TRUE(r && *r);
      made = **r;
    } else {
      // Confirmation does not help a create refused as gone. The failed call leaves the operation
      // in place, which is why the discard after it succeeds.
      EXPECT_EQ(failure(put_back_dead_op(h.ws(), "c", true, true, h.ids)), "lost_access");
      EXPECT_EQ(failure(discard_dead_op(h.ws(), "c")), "ok");
    }
    h.commit(true);
    // The copy lands in the inbox, not in the deleted list; without a copy no task is left.
    EXPECT_EQ(h.stored("SELECT title, list_id FROM tasks"), copy ? "Buy train tickets,I" : "");
    // The copy carries the live steps, labels of live labels and Today
    // entries, as new rows logged after it; nothing of the refused task stays.
    const std::string t = made.value_or("");
    EXPECT_EQ(h.stored("SELECT task_id, title FROM steps"), copy ? t + ",Compare" : "");
    EXPECT_EQ(h.stored("SELECT task_id, label_id FROM task_labels"), copy ? t + ",L" : "");
    EXPECT_EQ(h.stored("SELECT task_id, local_date FROM today_entries"), copy ? t + ",2024-01-01" : "");
    // The new task is logged before the rows that refer to it. After a discard the log is empty:
    // no deletes are sent for rows the server did not have.
    EXPECT_EQ(h.stored("SELECT entity, kind FROM oplog ORDER BY seq"),
              copy ? "task,create|step,create|task_label,add|today_entry,add" : "")
        << copy;
    // The old step ids are gone, so what the copy carries are new rows rather than the old ones
    // moved over.
    EXPECT_EQ(h.stored("SELECT count(*) FROM steps WHERE id IN ('S', 'S0')"), "0");
  }
}

// Another device made the row since, under the same id (a next occurrence
// of a series), and this device heard of it: copying or discarding the
// refused create leaves the server's row and what the server holds on it;
// what was made here goes, onto the copy when there is one.
TEST(DeadOps, ARefusedCreateOfARowTheServerMadeSinceLeavesThatRow) {
  for (const bool copy : {true, false}) {
    WorkingSetHarness h;
    // Field versions tell the two sides apart: T and its label link have them and belong to the
    // server, while step S has none and was made here.
    h.rows({make_row(EntityKind::List, "I", {{"kind", Value("inbox")}}),
            make_row(EntityKind::List, "Home", {{"title", Value("Home")}}, FieldVersions{{"title", {1, ""}}}),
            make_row(EntityKind::Label, "L", {{"name", Value("travel")}}, FieldVersions{{"name", {1, ""}}}),
            make_row(EntityKind::Task, "T", {{"list_id", Value("Home")}, {"title", Value("Theirs")}},
                     FieldVersions{{"title", {1, ""}}, {"list_id", {1, ""}}}),
            make_row(EntityKind::TaskLabel, "TL", {{"task_id", Value("T")}, {"label_id", Value("L")}},
                     FieldVersions{{"label_id", {1, ""}}}),
            make_row(EntityKind::Step, "S", {{"task_id", Value("T")}, {"title", Value("Mine")}})});
    h.ops({dead(op("c", OpKind::Create, "task", "T", {{"list_id", Value("Trip")}, {"title", Value("Daily")}}), "gone"),
           store::testing::held_op("s", OpKind::Create, "step", "S", {{"task_id", Value("T")}})});
    if (copy) {
      auto r = copy_to_new_task(h, "c");
      ASSERT_TRUE(r && *r);
    } else {
      EXPECT_EQ(failure(discard_dead_op(h.ws(), "c")), "ok");
    }
    h.commit(true);
    // The copy takes "Theirs" from the live row, not "Daily" from the refused create. Sorting on
    // id = 'T' lists the server's task first whatever id the copy received.
    EXPECT_EQ(h.stored("SELECT title, list_id FROM tasks ORDER BY id = 'T' DESC"),
              copy ? "Theirs,Home|Theirs,I" : "Theirs,Home")
        << copy;
    // The label link stays on T and is not duplicated, because a copy of a row the server holds
    // carries just what was made here.
    EXPECT_EQ(h.stored("SELECT id FROM task_labels"), "TL") << copy;
    // Step S is recreated under a new id on the copy, or is lost with the discard.
    EXPECT_EQ(h.stored("SELECT title FROM steps WHERE id <> 'S'"), copy ? "Mine" : "") << copy;
    EXPECT_EQ(h.stored("SELECT count(*) FROM steps WHERE id = 'S'"), "0") << copy;
    // No delete is logged for S or T, as neither removal concerns the server.
    EXPECT_EQ(h.stored("SELECT entity, kind FROM oplog ORDER BY seq"), copy ? "task,create|step,create" : "") << copy;
  }
}

// Edits made here on such a row, waiting with the refused create, go with
// it; the values they wrote on the server's row are fetched again.
TEST(DeadOps, ARowLeftToTheServerForgetsTheValuesTheDroppedEditsWrote) {
  for (const bool copy : {true, false}) {
    WorkingSetHarness h;
    h.rows({make_row(EntityKind::List, "I", {{"kind", Value("inbox")}}),
            make_row(EntityKind::Task, "T", {{"list_id", Value("Home")}, {"title", Value("Mine")}, {"note", Value("")}},
                     FieldVersions{{"title", {1, ""}}, {"list_id", {1, ""}}, {"note", {1, ""}}})});
    // Together the dropped operations write list_id and title; neither touches note.
    h.ops({dead(op("c", OpKind::Create, "task", "T", {{"list_id", Value("Trip")}}), "gone"),
           store::testing::held_op("e", OpKind::Set, "task", "T", {{"title", Value("Mine")}})});
    if (copy) {
      ASSERT_TRUE(copy_to_new_task(h, "c"));
    } else {
      EXPECT_EQ(failure(discard_dead_op(h.ws(), "c")), "ok");
    }
    // The row's local values for those fields can no longer be relied on, so the set asks for a
    // new fetch.
    EXPECT_TRUE(h.ws().fetch_again) << copy;
    const Row* t = h.row(EntityKind::Task, "T");
    ASSERT_NE(t, nullptr) << copy;
    // Of the three versions, title and list_id are forgotten because dropped operations wrote
    // them. The version of note remains, and the row itself is kept.
    EXPECT_EQ(t->fv.size(), 1u) << copy;
    EXPECT_TRUE(t->fv.contains("note")) << copy;
  }
}

TEST(DeadOps, CopyingAnExpiredListKeepsEveryTaskItTakesAlong) {
  WorkingSetHarness h;
  // The three tasks cover a title with a note, a note alone, and no text at all.
  h.rows({make_row(EntityKind::List, "I", {{"kind", Value("inbox")}}),
          make_row(EntityKind::List, "N", {{"title", Value("Trip")}, {"kind", Value("user")}}),
          under(EntityKind::Task, "a", "list_id", "N", {{"title", Value("Tickets")}, {"note", Value("by Friday")}}),
          under(EntityKind::Task, "b", "list_id", "N", {{"title", Value("")}, {"note", Value("passport")}}),
          under(EntityKind::Task, "c", "list_id", "N", {{"title", Value("")}})});
  h.ops({dead(op("n", OpKind::Create, "list", "N", {{"title", Value("Trip")}}), "op_expired"),
         store::testing::held_op("a", OpKind::Create, "task", "a", {{"list_id", Value("N")}}),
         store::testing::held_op("b", OpKind::Create, "task", "b", {{"list_id", Value("N")}})});
  // The id returned belongs to the task made from the list itself, not to one of the tasks copied
  // after it.
  auto r = copy_to_new_task(h, "n");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(h.field(EntityKind::Task, **r, "title"), R"("Trip")");
  h.commit(true);
  // Sorting by position shows that each copy went behind the previous one. The task with just a
  // note has "passport" as its title and an empty note; the one without text has no copy.
  EXPECT_EQ(h.stored("SELECT title, note FROM tasks WHERE list_id = 'I' ORDER BY position"),
            "Trip,|Tickets,by Friday|passport,");
  EXPECT_EQ(h.stored("SELECT count(*) FROM lists WHERE id = 'N'"), "0");
  // Task c is gone as well although it was not copied, since it held no text to keep.
  EXPECT_EQ(h.stored("SELECT count(*) FROM tasks WHERE list_id = 'N'"), "0");
}

TEST(DeadOps, ANewTaskGoesToTheEndOfTheInboxOrItsTop) {
  // The value must be JSON true to place the task on top; false, the number 1 and a missing
  // setting all mean the end.
  for (const char* add_to_top : {"true", "false", "1", static_cast<const char*>(nullptr)}) {
    WorkingSetHarness h;
    // The deleted inbox "old" must be passed over for "I". The key "not a key" would sort after a5
    // and become the lower bound if invalid positions were not filtered out.
    h.rows({make_row(EntityKind::List, "old", {{"kind", Value("inbox")}}), tombstone(make_row(EntityKind::List, "old")),
            make_row(EntityKind::List, "I", {{"kind", Value("inbox")}}),
            make_row(EntityKind::Task, "a", {{"list_id", Value("I")}, {"position", Value("a5")}}),
            make_row(EntityKind::Task, "b", {{"list_id", Value("I")}, {"position", Value("a2")}}),
            make_row(EntityKind::Task, "c", {{"list_id", Value("I")}, {"position", Value("not a key")}})});
    if (add_to_top)
      store::testing::exec_sql(h.conn, std::string("INSERT INTO settings (id, value) VALUES ('add_to_top', '") +
                                           add_to_top + "')");
    // Just builds the row; adding it to the set is left to the caller, as copy_dead_to_task does.
    const Row t = task_from_dead_op(h.ids, kNow, h.ws(), "T", "");
    // The valid keys are a2 and a5, so the top is a1 and the end is a6. Comparing the whole JSON
    // text also fixes the order of the fields and their defaults.
    EXPECT_EQ(json::to_string(t.fields.to_value()),
              std::string(R"({"list_id":"I","title":"T","note":"","is_starred":false,"is_done":false,)"
                          R"("completed_at":null,"due_date":null,"reminder_at":null,"reminder_on":false,)"
                          R"("recurrence_rrule":null,"position":")") +
                  (add_to_top && std::string_view(add_to_top) == "true" ? "a1" : "a6") +
                  R"(","source_agent":null,"source_project":null})")
        << (add_to_top ? add_to_top : "absent");
    // The creation time is kept apart from the fields compared above.
    EXPECT_EQ(json::to_string(t.local.to_value()), "{\"created_at\":" + std::to_string(kNow) + "}");
    // An empty fv marks the task as made here, which is what the rest of the code tests for.
    EXPECT_TRUE(t.fv.empty());
  }
}

}  // namespace
}  // namespace bx::sync
