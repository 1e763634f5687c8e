// The single sync_meta row (id 1): the store's storage version, identity,
// account state, sync progress and revision counters.
#pragma once

#include <cstdint>
#include <string>

#include "store/statement.h"

namespace bx::store {

// Creates the row of a new store; an existing row is left alone. The other
// columns start at their defaults, which are the defaults of the sync
// metadata.
Statement create_sync_meta(int64_t storage_version, std::string db_uuid);

}  // namespace bx::store
