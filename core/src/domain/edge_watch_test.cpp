#include "domain/edge_watch.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bx::domain
