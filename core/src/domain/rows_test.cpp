/*
 * Checks how change sets merge, how rows are ordered and how position keys are handed out. The
 * first tests call pure functions on rows built in memory. The later ones put rows straight into a
 * TestStore, then call the position functions through a DomainCtx or send whole commands and read
 * the tables back with SQL. The long placement tests share one driver, which is fed a table of
 * function pointers per kind of row and keeps its own copy of the expected order beside the store.
 */
#include "domain/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "domain/change_set.h"
#include "domain/orderings.h"
#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;

// Changes to one row merge into one entry. Row "a" changes twice with "b" between, yet the set has
// two entries, and "a" stays at index 0 with its title going from "one" to "three".
TEST(ChangeSet, KeepsTheFirstBeforeAndTheLastAfterInTheFirstPlace) {
  ChangeSet set;
  const Row a = task_row("a", "L", "a0", "one");
  record_change(set, a, task_row("a", "L", "a0", "two"));
  record_change(set, std::nullopt, task_row("b", "L", "a1"));
  record_change(set, task_row("a", "L", "a0", "two"), task_row("a", "L", "a0", "three"));
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.entries()[0].before, a);
  EXPECT_EQ(store::json_str(*set.entries()[0].after, "title"), "three");

  // A row created and then removed within the same set keeps its entry, with neither a before nor
  // an after. A lookup can therefore answer Removed, which differs from NotInSet.
  record_change(set, task_row("b", "L", "a1"), std::nullopt);
  EXPECT_EQ(find_change(set, EntityKind::Task, "b").state, ChangeLookup::State::Removed);
  EXPECT_FALSE(set.entries()[1].before);  // still the creation's
  // The kind is part of the identity: a task "a" is in the set, a step "a" is not.
  EXPECT_EQ(find_change(set, EntityKind::Step, "a").state, ChangeLookup::State::NotInSet);
  EXPECT_EQ(store::json_str(*find_change(set, EntityKind::Task, "a").after, "title"), "three");
}

TEST(Orderings, CompareBytewiseWithAbsentKeysFirst) {
  // The stable sort leaves rows that the comparison calls equal in input order, so the expected
  // strings also show where a comparison does not decide. Each id is followed by a space, the last
  // one too.
  auto ids_after_sort = [](std::vector<Row> rows, bool (*less)(const Row&, const Row&)) {
    std::stable_sort(rows.begin(), rows.end(), less);
    std::string s;
    for (const Row& r : rows) s += r.id + " ";
    return s;
  };
  // A position that is a number instead of text counts as absent, so this row sorts ahead of those
  // with a text key.
  Row no_position = task_row("z", "L", "");
  no_position.fields.set("position", json::Value(5));
  // Bytewise, "Z" comes before "a", and "a0" before "a00" because it is a prefix of it. The two
  // rows with "a0" fall back to their ids, which puts a1 before b1.
  EXPECT_EQ(ids_after_sort({task_row("b1", "L", "a0"), task_row("a1", "L", "a0"), task_row("c", "L", "a00"),
                            task_row("d", "L", "Z"), no_position},
                           compare_position_id),
            "z d a1 b1 c ");

  auto list = [](std::string id, std::string kind) { return row(EntityKind::List, id, {{"kind", json::Value(kind)}}); };
  // Only the exact text "inbox" moves a list forward; "Inbox" is treated like any other kind.
  // Within both groups the input order stays: 2 4, then 1 3.
  EXPECT_EQ(ids_after_sort({list("1", "list"), list("2", "inbox"), list("3", "Inbox"), list("4", "inbox")},
                           compare_inbox_first),
            "2 4 1 3 ");

  auto done = [](std::string id, const char* at) {
    Row r = task_row(id, "L", "a0");
    if (at) r.fields.set("completed_at", json::Value(at));
    return r;
  };
  // The two equal times keep their input order, and the row without a completion time goes last.
  EXPECT_EQ(ids_after_sort({done("none", nullptr), done("first", "2026-03-01T10:00:00.000Z"),
                            done("second", "2026-03-02T09:00:00.000Z"), done("tie", "2026-03-01T10:00:00.000Z")},
                           compare_completed_newest_first),
            "second first tie none ");

  auto due = [](std::string id, const char* date, const char* pos) {
    Row r = task_row(id, "L", pos);
    r.fields.set("due_date", json::Value(date));
    return r;
  };
  // A date alone is a prefix of the same date with a time, so "timed" comes last although its
  // position is the lowest. The other three compare by position, then id: c has "a0", a and b
  // share "a1".
  EXPECT_EQ(ids_after_sort({due("timed", "2026-03-01T18:00", "a0"), due("b", "2026-03-01", "a1"),
                            due("a", "2026-03-01", "a1"), due("c", "2026-03-01", "a0")},
                           compare_due_position_id),
            "c a b timed ");

  // The flag is true for a list and false for a group. All three positions are equal, so only the
  // flag can bring the group to the front.
  std::vector<HomeFallbackItem> home = {{true, row(EntityKind::List, "l1", {{"position", json::Value("a0")}})},
                                        {true, row(EntityKind::List, "l2", {{"position", json::Value("a0")}})},
                                        {false, row(EntityKind::Group, "g", {{"position", json::Value("a0")}})}};
  std::stable_sort(home.begin(), home.end(), compare_position_group_first);
  EXPECT_EQ(home[0].row.id + home[1].row.id + home[2].row.id, "gl1l2");

  // Lists go before tasks, tasks before steps, and the setting ends up last. The tasks t and u
  // keep their relative order.
  std::vector<store::OpChange> ops = {{"task", "t"}, {"step", "s"}, {"list", "l"}, {"setting", "x"}, {"task", "u"}};
  std::stable_sort(ops.begin(), ops.end(), compare_parents_first);
  EXPECT_EQ(ops[0].entity_id + ops[1].entity_id + ops[2].entity_id + ops[3].entity_id + ops[4].entity_id, "ltusx");
}

// The piece after the last separator is pushed even when it is empty, so an empty text gives one
// empty string rather than no pieces.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1) out.push_back(text.substr(from, at - from));
  out.push_back(text.substr(from));
  return out;
}

struct Positions : ::testing::Test {
  // Members are initialised in the order of declaration, so the store has to stand before the
  // context built from its state and clock.
  TestStore s;
  DomainCtx ctx{s.state, s.clock};
  void tasks(std::initializer_list<std::pair<const char*, const char*>> id_positions) {
    std::vector<Row> rows;
    for (auto [id, pos] : id_positions) rows.push_back(task_row(id, "L", pos));
    s.put(std::move(rows));
  }
};

TEST_F(Positions, EdgesPassOverTombstonesAndMoveKeylessRowsStandingBeyondThem) {
  tasks({{"a", "a5"}, {"b", "a2"}, {"bad", "zz0"}, {"c", "a7"}});
  // The deletion is written directly in SQL, so "c" keeps its key "a7", the highest of the valid
  // ones. If it counted as a neighbour, the bottom key would have to pass it.
  s.exec("UPDATE tasks SET deleted_at = 'x' WHERE id = 'c'");
  ChangeSet changes;
  // The last argument picks the edge, true for the top. The first visible row, "b", has a valid
  // key, so a smaller one is enough and no other row is rewritten.
  const std::string top = *position_at_edge(ctx, changes, EntityKind::Task, ParentColumn::ListId, "L", true);
  EXPECT_LT(top, "a2");
  EXPECT_TRUE(changes.empty());
  // "bad" shows last: it keeps that place with a valid key, and the new row
  // goes after it. The tombstone is no neighbour.
  const std::string bottom = *position_at_edge(ctx, changes, EntityKind::Task, ParentColumn::ListId, "L", false);
  ASSERT_EQ(changes.size(), 1u);
  const std::string moved = store::json_str(*changes.entries()[0].after, "position").value();
  EXPECT_EQ(changes.entries()[0].after->id, "bad");
  EXPECT_TRUE(position::is_valid_position(moved) && position::is_valid_position(bottom) && position::is_valid_position(top));
  EXPECT_LT("a5", moved);
  EXPECT_LT(moved, bottom);
  // No neighbours at all: the key between nothing and nothing, suffixed.
  EXPECT_EQ(position_at_edge(ctx, changes, EntityKind::Task, ParentColumn::ListId, "empty", false)->substr(0, 2), "a0");
}

// Each place is tried on a fresh copy of the same siblings. "nobody" is no sibling, and a row
// placed before it goes to the end.
TEST_F(Positions, BeforeARowWhoseKeyRepeatsItsNeighboursTheRowLandsThere) {
  // Older data and other devices give siblings equal keys; a row placed
  // between two of them lands there, the repeated one moving up.
  const std::vector<Sibling> siblings = {{"a", "a0"}, {"b", "a1"}, {"c", "a1"}, {"d", "a2"}};
  for (const char* before : {"a", "b", "c", "d", "nobody"}) {
    std::map<std::string, std::string> keys;
    for (const Sibling& x : siblings) keys[x.id] = x.position;
    // The callback receives each sibling that must take another key. Here it only updates the map,
    // so the order checked below combines the moved keys with the new one.
    const auto key = position_before_row(ctx, siblings, std::string_view(before), [&](const Sibling& x, std::string k) {
      keys[x.id] = std::move(k);
      return Status(Ok{});
    });
    ASSERT_TRUE(key) << before << ": " << key.error().text;
    keys["new"] = *key;
    // With the key first in the pair, sorting gives the order by position and then id, the same
    // tie-break the rows use.
    std::vector<std::pair<std::string, std::string>> by_key;
    for (const auto& [id, k] : keys) by_key.push_back({k, id});
    std::sort(by_key.begin(), by_key.end());
    std::string order;
    for (const auto& [k, id] : by_key) {
      EXPECT_TRUE(position::is_valid_position(k));
      // Siblings may go on sharing a key with each other, but none may share the new row's key,
      // because then the ids would decide where it lands.
      EXPECT_TRUE(id == "new" || k != *key) << before;
      order += id + " ";
    }
    // The case "c" is the one that needs a move: b and c both hold "a1", so nothing fits between
    // them until c gets a higher key.
    const std::map<std::string, std::string> want = {
        {"a", "new a b c d "}, {"b", "a new b c d "}, {"c", "a b new c d "}, {"d", "a b c new d "}, {"nobody", "a b c d new "}};
    EXPECT_EQ(order, want.at(before));
  }
}

// Thousands of placements into one gap, for each kind ordered by key: the
// first row is moved into the same gap again and again, so the gap takes
// them all while the order stays short. Past 2,100 placements the keys
// there used to outgrow the bound.
struct OrderedKind {
  const char* name;
  Row (*make)(const std::string& id, const std::string& key);  // one row of the order
  // Null where the ordered row is itself the thing being moved; otherwise it makes one owner for
  // each ordered row.
  Row (*owner)(const std::string& id);                          // the row it places, if another
  std::vector<Row> around;                                      // rows the order needs
  Command (*move)(const std::string& id, const std::string& before);
  // The query must select exactly the id that the move command takes and then the key, since the
  // driver splits each result row at its first comma.
  const char* keys;  // id and key of the ordered rows
};

const OrderedKind kSteps = {
    "steps",
    [](const std::string& id, const std::string& key) {
      return row(EntityKind::Step, id, {{"task_id", json::Value("T")}, {"title", json::Value(id)},
                                        {"is_done", json::Value(false)}, {"position", json::Value(key)}});
    },
    nullptr,
    {task_row("T", kInbox, "a0")},
    [](const std::string& id, const std::string& before) -> Command { return cmd::MoveStep{"r", id, before}; },
    "SELECT id, position FROM steps WHERE task_id = 'T'"};

// The entry has an id of its own, "e-" plus the task's, while the command and the query both name
// the task. The driver can therefore compare plain task ids.
const OrderedKind kTodayEntries = {
    "Today entries",
    [](const std::string& id, const std::string& key) {
      return row(EntityKind::TodayEntry, "e-" + id,
                 {{"task_id", json::Value(id)}, {"local_date", json::Value("2026-06-10")}, {"position", json::Value(key)}});
    },
    [](const std::string& id) { return task_row(id, kInbox, "a0"); },
    {},
    [](const std::string& id, const std::string& before) -> Command { return cmd::ReorderToday{"r", id, before}; },
    "SELECT task_id, position FROM today_entries WHERE local_date = '2026-06-10'"};

// The lists' own positions are all "a0", so the order read back can come only from home_order.
const OrderedKind kHomeLists = {
    "lists in the home order",
    [](const std::string& id, const std::string& key) {
      return row(EntityKind::Home, id, {{"kind", json::Value("list")}, {"position", json::Value(key)}});
    },
    [](const std::string& id) { return list_row(id, id, "a0"); },
    {},
    [](const std::string& id, const std::string& before) -> Command { return cmd::MoveHomeItem{"r", id, before}; },
    "SELECT id, position FROM home_order"};

// The command is the one used for the home order, but for lists inside a group the order is held
// in the lists' own position.
const OrderedKind kGroupLists = {
    "lists in a group",
    [](const std::string& id, const std::string& key) { return list_row(id, id, key, "G"); },
    nullptr,
    {row(EntityKind::Group, "G", {{"title", json::Value("G")}, {"position", json::Value("a0")}})},
    [](const std::string& id, const std::string& before) -> Command { return cmd::MoveHomeItem{"r", id, before}; },
    "SELECT id, position FROM lists WHERE group_id = 'G'"};

// Where the moved row goes among the others.
size_t at_the_middle(size_t size) { return size / 2; }
// The size is that of the order without the moved row: 99 for 100 rows, which gives index 98 here
// and 49 at the middle.
size_t above_the_last(size_t size) { return size - 1; }

// Each round takes the front row and places it before the row at the chosen index. Removing the
// front and inserting again cancel out, so the target never changes: r050 at the middle, r099
// above the last. Every new key therefore goes between the row placed just before and that same
// target.
void place_into_one_gap(const OrderedKind& kind, size_t (*at_of)(size_t), int placements) {
  constexpr size_t kRows = 100;
  const std::string what = std::string(kind.name) + (at_of == at_the_middle ? ", at the middle" : ", above the last");
  TestStore s;
  std::vector<Row> rows = kind.around;
  std::vector<std::string> order;
  const auto keys = *position::positions_between_split(std::nullopt, std::nullopt, kRows);
  for (size_t i = 0; i < kRows; ++i) {
    char id[8];
    // The padded number gives every id the same width, r000 to r099, and with its terminator it
    // fits the eight bytes.
    std::snprintf(id, sizeof id, "r%03zu", i);
    order.push_back(id);
    rows.push_back(kind.make(id, keys[i]));
    if (kind.owner) rows.push_back(kind.owner(id));
  }
  s.put(std::move(rows));
  // Keys distinct, and their order the asked one.
  const auto expect_order = [&](const std::string& when) {
    std::vector<std::pair<std::string, std::string>> by_key;
    // The store's query text separates rows with '|' and columns with ','.
    for (const std::string& r : split(s.query(kind.keys), '|')) {
      const size_t comma = r.find(',');
      by_key.push_back({r.substr(comma + 1), r.substr(0, comma)});
    }
    std::sort(by_key.begin(), by_key.end());
    std::vector<std::string> got;
    for (size_t i = 0; i < by_key.size(); ++i) {
      // Repeated keys are reported separately, because the id tie-break could still produce the
      // right order by chance.
      if (i > 0 && by_key[i - 1].first == by_key[i].first) ADD_FAILURE() << when << ": keys repeat";
      got.push_back(by_key[i].second);
    }
    EXPECT_TRUE(got == order) << when;
  };
  for (int i = 0; i < placements; ++i) {
    const std::string moving = order.front();
    order.erase(order.begin());
    // The index is taken after the moving row has left, so order[at] can never be that row itself.
    const size_t at = at_of(order.size());
    const std::string when = what + " #" + std::to_string(i);
    const Status sent = s.send(kind.move(moving, order[at]));
    ASSERT_TRUE(sent) << when << ": " << TestStore::text_of(sent);
    // The expected order changes only once the command has succeeded, which keeps it in step with
    // the store.
    order.insert(order.begin() + std::ptrdiff_t(at), moving);
    // No key written is invalid, at any time.
    for (const store::RowChange& c : s.last.changes.entries()) {
      // A removed row, or one without a text position, gives no key here and is passed over.
      const auto key = c.after ? store::json_str(*c.after, "position") : std::nullopt;
      ASSERT_TRUE(!key || position::is_valid_position(*key)) << when << ": " << key->size() << " bytes";
    }
    // Reading the whole order is left to every 250th round. The placement counts in use are
    // multiples of 250, so the final state is checked too.
    if (i % 250 == 249) expect_order(when);
    // A failure inside the lambda does not leave this function, so the loop stops here instead of
    // repeating it for thousands of rounds.
    if (::testing::Test::HasFailure()) return;
  }
}

// Each call builds its own store, so the second run does not start from the keys of the first.
TEST(Placements, ThousandsOfStepsIntoOneGap) {
  place_into_one_gap(kSteps, above_the_last, 5000);
  place_into_one_gap(kSteps, at_the_middle, 5000);
}

// These moves read whole rows, so they take the middle only, where room is
// made most often.
TEST(Placements, ThousandsOfTodayEntriesIntoOneGap) { place_into_one_gap(kTodayEntries, at_the_middle, 2500); }
TEST(Placements, ThousandsOfListsIntoOneGapOfTheHomeOrder) { place_into_one_gap(kHomeLists, at_the_middle, 2500); }
TEST(Placements, ThousandsOfListsIntoOneGapOfAGroup) { place_into_one_gap(kGroupLists, at_the_middle, 2500); }

TEST_F(Positions, ARowWhoseKeyIsInvalidKeepsItsPlaceAndPlacementsNearItLandThere) {
  // "remote" came from elsewhere with a key over the bound; it shows
  // between a and b.
  tasks({{"a", "a1"}, {"remote", ("a1" + std::string(600, 'V')).c_str()}, {"b", "a2"}, {"c", "a3"}});
  const auto order = [&] { return s.query("SELECT id FROM tasks WHERE list_id = 'L' ORDER BY position, id"); };
  ASSERT_EQ(order(), "a|remote|b|c");
  // Both rounds use the same store: c first moves from the end to before b, then from there to
  // before "remote".
  for (const char* before : {"b", "remote"}) {
    ASSERT_TRUE(s.send(cmd::ReorderTask{"r", "c", std::string(before)}));
    EXPECT_EQ(order(), before == std::string("b") ? "a|remote|c|b" : "a|c|remote|b") << before;
    // Placing c beside "remote" must also replace its 602-byte key, since no key over 512 bytes
    // may be left afterwards.
    EXPECT_EQ(s.query("SELECT count(*) FROM tasks WHERE length(position) > 512"), "0") << before;
  }
}

TEST_F(Positions, WhereNoRoomCanBeMadeThePlacementFailsAndNothingChanges) {
  // Every key up to the bound after one prefix: no gap left anywhere near
  // the middle.
  const std::string prefix = "a0" + std::string(508, 'V');
  std::vector<Row> rows;
  for (char hi : std::string("123"))
    for (char lo : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
      rows.push_back(task_row("t" + std::to_string(rows.size() + 100), "L",
                              prefix + hi + (lo == '0' ? "" : std::string(1, lo))));
  s.put(std::move(rows));
  const std::string before = s.query("SELECT group_concat(id || position, ',') FROM tasks");
  const Status sent = s.send(cmd::ReorderTask{"r", "t100", std::string("t190")});
  EXPECT_EQ(TestStore::text_of(sent), "store: position range");
  // Ids and keys are compared as one text, so a neighbour that was moved before the failure would
  // show up here.
  EXPECT_EQ(s.query("SELECT group_concat(id || position, ',') FROM tasks"), before);
  EXPECT_EQ(s.query("SELECT count(*) FROM request_receipts"), "0");
  // At the list's end there is always room.
  EXPECT_TRUE(s.send(cmd::ReorderTask{"r", "t100", std::nullopt}));
}

// The two loaders must agree on the order, including the tie: a and b share "a1" and fall back to
// their ids, while c comes first with "a0".
TEST_F(Positions, ChildPositionsAreTheProjectionOfTheSortedRows) {
  tasks({{"b", "a1"}, {"a", "a1"}, {"c", "a0"}});
  const auto rows = load_child_rows(ctx, EntityKind::Task, ParentColumn::ListId, "L");
  const auto projected = load_child_positions(ctx, EntityKind::Task, ParentColumn::ListId, "L");
  ASSERT_TRUE(rows && projected);
  ASSERT_EQ(projected->size(), 3u);
  const std::vector<Sibling> from_rows = siblings_of(*rows);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*projected)[i].id, from_rows[i].id);
  EXPECT_EQ(from_rows[0].id + from_rows[1].id + from_rows[2].id, "cab");
}

// A deleted row and one that never existed give the same kind of error, so a caller cannot tell
// them apart.
TEST_F(Positions, LoadRowByIdTreatsTombstonesAsMissing) {
  tasks({{"t", "a0"}});
  s.exec("UPDATE tasks SET deleted_at = 'x' WHERE id = 't'");
  EXPECT_EQ(load_row_by_id(ctx, EntityKind::Task, "t").error(), DomainError::not_found("task:t"));
  EXPECT_EQ(load_row_by_id(ctx, EntityKind::Task, "u").error(), DomainError::not_found("task:u"));
}

}  // namespace
}  // namespace bx::domain
