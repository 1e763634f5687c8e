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

// For a store of version 6 or older: per attachment row whose extra is not
// "{}", the statement that copies extra's "content_type" (kept when the
// column already has one), "sha256" and "created_at" into the new columns
// (each NULL unless a JSON string; extra that does not parse gives NULLs).
store::StoreResult<std::vector<store::Statement>> backfill_attachments(store::Connection& c);

// For a store of version 8 or older: per task row whose extra object holds
// one of the ask members, the statement that moves them into the ask
// columns. Each member is removed from extra (the last member takes its
// place); its value is carried over only when the row's field versions
// know the field. Rows whose extra is not an object are left alone.
store::StoreResult<std::vector<store::Statement>> backfill_ask_fields(store::Connection& c);

// The ladder from `storage_version`, then the backfills it needs.
store::StoreResult<std::vector<store::Statement>> migration_plan(store::Connection& c,
                                                                 int64_t storage_version);

// Adds list_members_cache.access_epoch when the table lacks it.
store::StoreStatus add_late_member_column(store::Connection& c);

// The whole migration of a store at `storage_version` (5 or later): the plan
// in one transaction (nothing when there is nothing to do), then the late
// column. A store newer than the current version is left as it is, apart
// from the late column.
store::StoreStatus migrate_store(store::Connection& c, int64_t storage_version);

}  // namespace bx::open
