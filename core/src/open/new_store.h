// The statements that write a new store from an older data set and the
// older account record: the schema at storage version 5 with its header
// row, the whole ladder up to the current version, then the rows, settings,
// device values, operations, staged snapshot rows and the sync metadata. The
// caller runs them in one transaction, so a failure leaves nothing written.
#pragma once

#include <string>
#include <vector>

#include "ids/id_source.h"
#include "legacy/format/project.h"
#include "legacy/sync_state.h"
#include "store/error.h"
#include "store/statement.h"

namespace bx::open {

// What the engine's opener hands to the store's opening.
struct StoreSeed {
  std::string db_uuid;  // the new store's identity, used only when one is written
  std::string today;    // the local date, YYYY-MM-DD
  std::string tz;       // the time-zone name of new Today entries
  ids::IdSource* ids;   // the engine's id source; every new id comes from it
};

// Fails with StoreError Position when no ordering key can be made. Builds
// statements only.
store::StoreResult<std::vector<store::Statement>> write_new_store(const legacy::Project& project,
                                                                  legacy::LegacySyncState state,
                                                                  const StoreSeed& seed);

}  // namespace bx::open
