/*
 * Runs label commands against an in-fixture store and checks three things after them: the stored
 * rows, the id reported as created, and the views marked for refresh. SetUp gives each test three
 * inbox tasks and the labels "home" and "work". Tests pass a command together with `handle` to
 * `run`, which hands both to the store; `tag` writes link rows directly, so a test can begin with
 * tags that no handler made.
 */
#include "domain/labels/labels.h"

#include <gtest/gtest.h>

#include "domain/testing.h"

namespace bx::domain {
namespace {

using namespace testing;
using store::EntityKind;

struct Labels : ::testing::Test {
  TestStore s;
  void SetUp() override {
    s.put({task_row("t1", kInbox, "a0"), task_row("t2", kInbox, "a1"), task_row("t3", kInbox, "a2"),
           row(EntityKind::Label, "home", {{"name", json::Value("Home")}, {"color", json::Value("red")}}),
           row(EntityKind::Label, "work", {{"name", json::Value("Work")}})});
  }
  // C is deduced from the command, which in turn picks the one `handle` overload whose signature
  // fits the function pointer.
  template <class C>
  Status run(const C& c, Status (*fn)(DomainCtx&, const C&, DomainOutcome&)) {
    return s.run([&](DomainCtx& ctx, DomainOutcome& o) { return fn(ctx, c, o); });
  }
  void tag(const char* task, const char* label) {
    s.put({row(EntityKind::TaskLabel, std::string(task) + "-" + label,
               {{"task_id", json::Value(task)}, {"label_id", json::Value(label)}})});
  }
  // Sorted by the joined text, so expectations don't depend on the order the tags were written in.
  std::string tags() { return s.query("SELECT task_id || ':' || label_id FROM task_labels ORDER BY 1"); }
};

TEST(LabelName, TrimmedAndAtMostAHundredCharacters) {
  // The no-break space is trimmed like ASCII blanks.
  EXPECT_EQ(*check_label_name(" \u00a0Home\t"), "Home");
  EXPECT_EQ(check_label_name(" \u2003 ").error(), DomainError::invalid("Name the label first."));
  std::string hundred;
  // A three-byte character in UTF-8: the name is 300 bytes long and passes because scalar values
  // are counted, not bytes.
  for (int i = 0; i < 100; ++i) hundred += "\u4e2d";
  EXPECT_TRUE(check_label_name(hundred));
  EXPECT_EQ(check_label_name(hundred + "x").error(), DomainError::invalid("That label name is too long."));
}

TEST_F(Labels, AddLabelReusesANameInAnyCase) {
  // Trimmed and lower-cased this is "home", so the existing id is reported and no change is
  // recorded.
  ASSERT_TRUE(run(cmd::AddLabel{"r", "  hOME ", std::nullopt}, handle));
  EXPECT_EQ(s.last.created, "home");
  EXPECT_TRUE(s.last.changes.empty());
  ASSERT_TRUE(run(cmd::AddLabel{"r", "Σοφός", std::string("")}, handle));
  EXPECT_EQ(s.query("SELECT name, color FROM labels WHERE id = '" + *s.last.created + "'"), "Σοφός,");
  // Full lower-casing with the final sigma: the same name.
  ASSERT_TRUE(run(cmd::AddLabel{"r", "ΣΟΦΌΣ", std::nullopt}, handle));
  EXPECT_TRUE(s.last.changes.empty());
  EXPECT_EQ(s.views(), "");
}

TEST_F(Labels, EditLabelRenamesInPlaceOrMergesIntoTheLabelOfTheNewName) {
  tag("t1", "home");
  tag("t2", "home");
  tag("t2", "work");
  // A change of case alone must not find the label itself as a name clash, or it would be merged
  // into itself. The empty colour clears the stored one, shown as "~".
  ASSERT_TRUE(run(cmd::EditLabel{"r", "home", std::string("HOME"), std::string("")}, handle));
  EXPECT_EQ(s.query("SELECT name, color FROM labels WHERE id = 'home'"), "HOME,~");
  EXPECT_EQ(s.views(), "lists today");

  // t1 has its tag moved to "work"; t2 carried both labels and must end with one tag, not two.
  ASSERT_TRUE(run(cmd::EditLabel{"r", "home", std::string(" work "), std::string("blue")}, handle));
  EXPECT_EQ(s.last.created, "work");
  EXPECT_EQ(s.query("SELECT id, color FROM labels"), "work,default");  // the colour is not taken over
  EXPECT_EQ(tags(), "t1:work|t2:work");
  EXPECT_EQ(s.views(), "task:t1 today task:t2 today lists today");
  EXPECT_EQ(run(cmd::EditLabel{"r", "home", std::nullopt, std::nullopt}, handle).error(),
            DomainError::not_found("That label was deleted."));
}

TEST_F(Labels, DeleteLabelRemovesItsTagsButNotTheTasks) {
  tag("t1", "home");
  tag("t3", "home");
  tag("t3", "work");
  ASSERT_TRUE(run(cmd::DeleteLabel{"r", "home"}, handle));
  EXPECT_EQ(tags(), "t3:work");
  EXPECT_EQ(s.query("SELECT count(*) FROM tasks"), "3");
  EXPECT_EQ(s.views(), "task:t1 task:t3 lists today");
  EXPECT_FALSE(s.last.created);
}

TEST_F(Labels, TaggingTwiceLeavesOneTag) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(run(cmd::TagTask{"r", "t1", "errands"}, handle));
    EXPECT_EQ(s.views(), "task:t1 today");
  }
  EXPECT_EQ(s.query("SELECT count(*) FROM task_labels"), "1");
  EXPECT_EQ(s.query("SELECT count(*) FROM labels WHERE name = 'errands'"), "1");
  ASSERT_TRUE(run(cmd::TagTask{"r", "t2", "WORK"}, handle));
  EXPECT_EQ(s.last.created, "work");

  // Removing an unknown label succeeds without creating it, and the views are still marked.
  ASSERT_TRUE(run(cmd::UntagTask{"r", "t1", "unknown"}, handle));
  EXPECT_TRUE(s.last.changes.empty());
  EXPECT_EQ(s.views(), "task:t1 today");
  EXPECT_EQ(run(cmd::TagTask{"r", "gone", "x"}, handle).error(), DomainError::not_found("task:gone"));
}

TEST_F(Labels, FindOrCreateInOneCommandMakesOneLabel) {
  // The three calls share one context and outcome, so the second and third must find "Garden"
  // among the changes of this command. The first spelling is kept, and t1 gets one tag although it
  // is asked for twice.
  ASSERT_TRUE(s.run([](DomainCtx& ctx, DomainOutcome& o) -> Status {
    BX_TRY(find_or_create_label(ctx, o, "t1", "Garden"));
    BX_TRY(find_or_create_label(ctx, o, "t1", "garden"));
    return find_or_create_label(ctx, o, "t2", "GARDEN ");
  }));
  EXPECT_EQ(s.query("SELECT name FROM labels WHERE name LIKE 'garden'"), "Garden");
  EXPECT_EQ(s.query("SELECT count(*) FROM task_labels"), "2");
}

}  // namespace
}  // namespace bx::domain
