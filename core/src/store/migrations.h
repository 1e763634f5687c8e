// The storage ladder: the statements that bring a store from one storage
// version (sync_meta.storage_version) to the current one. A new store is
// created at version 5 and climbs the whole ladder in the same transaction,
// so every store ends in the same layout.
#pragma once

#include <cstdint>
#include <vector>

#include "store/statement.h"

namespace bx::store {

// The oldest layout that is migrated, and the version new stores start at.
inline constexpr int64_t kOldestStorageVersion = 5;
inline constexpr int64_t kStorageVersion = 9;

// The steps above `storage_version`, in order: receipts (to 6), attachment
// metadata, resync flag, delete events and old restore operations (to 7),
// shared lists (to 8), the ask columns (to 9), then the version bump to
// kStorageVersion. A store of version 5 gets 37 statements, 7 gets 22, 8
// gets 6, 9 or later none.
//
// A new column: the column in the catalogue, its ALTER statement in a new
// block `if (v <= N)` for the version N it leaves, and kStorageVersion one
// higher. The kind's oldest layout (store/schema.h) stays as it is.
std::vector<Statement> migration_statements(int64_t storage_version);

}  // namespace bx::store
