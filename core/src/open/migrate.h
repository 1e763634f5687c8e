// Bringing an existing store (storage version 5 or later) up to the current
// layout: the ladder of migration statements with the two backfills that
// move values out of the extra column into the columns the ladder adds, all
// in one transaction; then the late access_epoch column of the members
// cache, in a transaction of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "store/connection.h"
#include "store/error.h"
#include "store/statement.h"

namespace bx::open {

// The ladder from `storage_version`, then the backfills it needs
// (store/migration_steps.h).
store::StoreResult<std::vector<store::Statement>> migration_plan(store::Connection& c,
                                                                 int64_t storage_version);

// The whole migration of a store at `storage_version` (5 or later): the plan
// in one transaction (nothing when there is nothing to do), then the late
// column. A store newer than the current version is left as it is, apart
// from the late column.
store::StoreStatus migrate_store(store::Connection& c, int64_t storage_version);

}  // namespace bx::open
