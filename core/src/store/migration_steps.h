// The migration steps that read the store before they write it: the two
// backfills that move values out of the extra column into the columns the
// ladder (store/migrations.h) adds, and the late access_epoch column of the
// members cache, added only where the table lacks it.
#pragma once

#include <vector>

#include "store/connection.h"
#include "store/error.h"
#include "store/statement.h"

namespace bx::store {

// For a store of version 6 or older: per attachment row whose extra is not
// "{}", the statement that copies extra's "content_type" (kept when the
// column already has one), "sha256" and "created_at" into the new columns
// (each NULL unless a JSON string; extra that does not parse gives NULLs).
StoreResult<std::vector<Statement>> backfill_attachments(Connection& c);

// For a store of version 8 or older: per task row whose extra object holds
// one of the ask members, the statement that moves them into the ask
// columns. Each member is removed from extra (the last member takes its
// place); its value is carried over only when the row's field versions
// know the field. Rows whose extra is not an object are left alone.
StoreResult<std::vector<Statement>> backfill_ask_fields(Connection& c);

// Adds list_members_cache.access_epoch when the table lacks it, in a
// transaction of its own.
StoreStatus add_late_member_column(Connection& c);

}  // namespace bx::store
