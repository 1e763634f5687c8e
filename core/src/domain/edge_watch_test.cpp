#include "domain/edge_watch.h"

#include <gtest/gtest.h>

#include <random>

#include "domain/lists/lists.h"
#include "domain/placement/placement.h"
#include "domain/restore/restore.h"
#include "domain/tasks/tasks.h"
#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;

// Every step changes the list's edges one way or another; after each, what
// the watch remembers must be what the store holds.
TEST(EdgeWatch, KnowsTheEdgesAsTheStoreHoldsThem) {
  TestStore s;
  EdgeWatch watch;
  s.edges = &watch;
  s.put({row(EntityKind::List, "work", {{"title", json::Value("W")}, {"kind", json::Value("user")}})});
  auto truth = [&](const char* list) {
    DomainCtx plain(s.state, s.clock);
    return *child_edges(plain, EntityKind::Task, ParentColumn::ListId, list);
  };
  auto agrees = [&](const char* what) {
    for (const char* list : {kInbox, "work"}) {
      ASSERT_TRUE(watch.check(s.state.conn));
      if (const EdgeKeys* known = watch.find(EntityKind::Task, ParentColumn::ListId, list)) {
        EXPECT_EQ(*known, truth(list)) << what << " " << list;
      }
    }
  };
  auto add = [&](const char* list) {
    cmd::AddTask c;
    c.title = "T";
    c.list_id = list;
    EXPECT_TRUE(s.run([&](DomainCtx& ctx, DomainOutcome& o) { return handle(ctx, c, o); }));
    return *s.last.created;
  };

  const std::string first = add(kInbox), second = add(kInbox);
  add("work");
  agrees("adds");
  EXPECT_NE(watch.find(EntityKind::Task, ParentColumn::ListId, kInbox), nullptr);
  s.exec("INSERT INTO settings (id, value) VALUES ('add_to_top', 'true')");
  const std::string top = add(kInbox);
  agrees("added at the top");
  ASSERT_TRUE(s.run([&](DomainCtx& ctx, DomainOutcome& o) { return handle(ctx, cmd::MoveTask{"r", top, "work"}, o); }));
  agrees("the top task moved away");
  ASSERT_TRUE(s.run([&](DomainCtx& ctx, DomainOutcome& o) { return handle(ctx, cmd::DeleteTask{"r", second}, o); }));
  agrees("the bottom task deleted");
  add(kInbox);
  agrees("added after the delete");
  // A write the watch was not told of: it forgets rather than trusts.
  s.exec("UPDATE tasks SET position = 'zz' WHERE id = '" + first + "'");
  agrees("written behind the watch");
  EXPECT_EQ(watch.find(EntityKind::Task, ParentColumn::ListId, kInbox), nullptr);
  add(kInbox);
  EXPECT_EQ(*watch.find(EntityKind::Task, ParentColumn::ListId, kInbox), truth(kInbox));
}

// Today's entries go on at either end, come off at the edges and within,
// and are reordered, with a row of a key that is not valid written among
// them half-way. Whatever the bound on the keys it keeps, the watch agrees
// with the store after each command; while it keeps the day's keys, an
// entry leaving an edge costs it nothing it knew.
TEST(EdgeWatch, FollowsEntriesLeavingTheEdgesWithinItsBound) {
  for (const size_t bound : {size_t(0), size_t(5), EdgeWatch::kMostKeys}) {
    SCOPED_TRACE(bound);
    TestStore s;
    EdgeWatch watch(bound);
    s.edges = &watch;
    auto send = [&](auto command) { return s.send(Command(command)); };
    std::vector<std::string> tasks;
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(send(cmd::AddTask{"r", std::nullopt, "T" + std::to_string(i)}));
      tasks.push_back(*s.last.created);
    }
    auto truth = [&] {
      DomainCtx plain(s.state, s.clock);
      return *child_edges(plain, EntityKind::TodayEntry, ParentColumn::LocalDate, s.clock.today);
    };
    auto known = [&] {
      EXPECT_TRUE(watch.check(s.state.conn));
      return watch.find(EntityKind::TodayEntry, ParentColumn::LocalDate, s.clock.today);
    };
    std::mt19937 rng(7);
    bool learnt = false;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(step);
      if (step == 150) {
        s.put({row(EntityKind::TodayEntry, "loose", {{"task_id", json::Value(tasks[0])},
                                                     {"local_date", json::Value(s.clock.today)},
                                                     {"position", json::Value("a50")}})});
        EXPECT_EQ(known(), nullptr) << "written behind the watch";
        learnt = false;
      }
      const std::string& task = tasks[rng() % tasks.size()];
      switch (rng() % 5) {
        case 0:
        case 1: (void)send(cmd::SetToday{"r", task, true}); break;
        case 2: (void)send(cmd::SetToday{"r", task, false}); break;
        case 3: (void)send(cmd::ReorderToday{"r", task, std::optional<std::string>(tasks[rng() % tasks.size()])}); break;
        default: (void)send(cmd::SetSetting{"r", "add_to_top", rng() % 2 == 0}); break;
      }
      const EdgeKeys* k = known();
      if (k) {
        EXPECT_EQ(*k, truth());
      }
      if (bound == EdgeWatch::kMostKeys && step < 150) {
        if (learnt) {
          EXPECT_NE(k, nullptr);
        }
        learnt = k != nullptr;
      }
    }
  }
}

// The home order's end, through commands that add home items at the end,
// arrange them and write behind the watch: whenever the watch knows the end,
// it is the end the home items read whole give, and each new list lands
// last among them.
TEST(EdgeWatch, KnowsTheHomeEndAsTheStoreHoldsIt) {
  TestStore s;
  EdgeWatch watch;
  s.edges = &watch;
  // A group and a list without home rows yet: the first placement gives
  // them theirs.
  s.put({row(EntityKind::Group, "g1", {{"title", json::Value("G")}, {"position", json::Value("a0")}}),
         row(EntityKind::List, "l1", {{"title", json::Value("L")}, {"kind", json::Value("user")},
                                      {"group_id", json::Value()}, {"position", json::Value("a0")}})});
  struct Truth {
    std::vector<std::string> ids;  // home items in home order
    std::optional<std::string> end;
    bool complete = true;  // every item has its home row
  };
  auto truth = [&] {
    DomainCtx plain(s.state, s.clock);
    ChangeSet scratch;
    Truth t;
    const auto items = load_home_items(plain, scratch);
    EXPECT_TRUE(items);
    for (const store::Row& r : *items) {
      t.ids.push_back(r.id);
      t.end = store::json_str(r, "position");
    }
    t.complete = scratch.empty();
    return t;
  };
  auto agrees = [&](const std::string& what) {
    ASSERT_TRUE(watch.check(s.state.conn));
    const Truth t = truth();
    if (const std::optional<std::string>* known = watch.home_end()) {
      EXPECT_TRUE(t.complete) << what;
      EXPECT_EQ(*known, t.end) << what;
    }
  };
  auto send = [&](auto command) {
    const Status st = s.send(Command(command));
    EXPECT_EQ(TestStore::text_of(st), "ok");
    return s.last.created.value_or("");
  };
  auto add_list = [&](const char* title) {
    const std::string id = send(cmd::AddList{"r", title});
    EXPECT_EQ(truth().ids.back(), id) << title;
    agrees(std::string("added ") + title);
    return id;
  };

  add_list("A");  // gives g1 and l1 their rows: not learnt yet
  EXPECT_EQ(watch.home_end(), nullptr);
  add_list("B");
  EXPECT_NE(watch.home_end(), nullptr) << "learnt from the home items as stored";
  const std::string c = add_list("C");
  EXPECT_NE(watch.home_end(), nullptr) << "followed through the add";
  send(cmd::AddGroup{"r", "G2"});
  agrees("a group added");
  EXPECT_NE(watch.home_end(), nullptr);
  send(cmd::RenameList{"r", c, "C2"});
  agrees("renamed");
  EXPECT_NE(watch.home_end(), nullptr);

  const std::string d = add_list("D");
  send(cmd::MoveListToGroup{"r", d, std::string("g1")});
  agrees("the last list grouped");
  add_list("E");
  send(cmd::MoveHomeItem{"r", "l1", std::nullopt});
  agrees("moved to the end");
  const std::string f = add_list("F");
  send(cmd::DeleteList{"r", f});
  agrees("the last list deleted");
  add_list("G");
  send(cmd::RestoreList{"r", f});
  agrees("restored");
  add_list("H");
  send(cmd::Ungroup{"r", "g1"});
  agrees("ungrouped");
  add_list("I");

  // A list written behind the watch, without a home row: forgotten, and the
  // next add gives it its row before the new list.
  s.put({row(EntityKind::List, "l9", {{"title", json::Value("L9")}, {"kind", json::Value("user")},
                                      {"group_id", json::Value()}, {"position", json::Value("z0")}})});
  agrees("written behind the watch");
  EXPECT_EQ(watch.home_end(), nullptr);
  add_list("J");
  const Truth t = truth();
  ASSERT_GE(t.ids.size(), 2u);
  EXPECT_EQ(t.ids[t.ids.size() - 2], "l9");
}

}  // namespace
}  // namespace bx::domain
