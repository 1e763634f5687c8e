/*
 * Checks that a conflict id leads to its row, and that an unknown id or a badly typed row gives an
 * empty result rather than an error.
 */
#include "store/note_conflicts.h"

#include <gtest/gtest.h>

#include "store/test_support.h"

namespace bx::store {
namespace {

TEST(NoteConflicts, SubjectByConflictId) {
  Connection c = testing::current_memory_store();
  // x'7431' is a blob with the bytes of "t1", so only the type check can tell n2 from a good row.
  ASSERT_TRUE(c.execute({"INSERT INTO note_conflicts (id, entity, entity_id, field, loser) VALUES "
                         "('n1', 'task', 't1', 'note', 'old'), ('n2', 'task', x'7431', 'note', 'old')",
                         {}}));
  auto found = note_conflict_subject(c, "n1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, (ConflictSubject{"task", "t1"}));
  for (const char* id : {"n2", "nope"}) {
    auto none = note_conflict_subject(c, id);
    ASSERT_TRUE(none) << id;
    EXPECT_EQ(*none, std::nullopt) << id;
  }
}

}  // namespace
}  // namespace bx::store
