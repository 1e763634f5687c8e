#include <gtest/gtest.h>

#include "base/golden_test.h"
#include "store/migrations.h"

namespace bx::store {
namespace {

// Every store this build writes carries the version; an older build
// refuses a store of a newer version.
TEST(StorageVersion, MatchesTheGoldenFile) {
  bx::testing::expect_golden("storage_version.txt", {std::to_string(kStorageVersion)},
                         "A new version comes with its step on the ladder (store/migrations.h), and the layout of "
                         "the version before it kept literally in the tests that build older stores.");
}

}  // namespace
}  // namespace bx::store
