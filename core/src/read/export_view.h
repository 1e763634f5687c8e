// The export view: the user's own data as one document (groups, lists,
// labels, tasks, steps, links, attachment records). Lists shared with the
// user as editor or viewer are left out with everything in them.
#pragma once

#include <cstdint>

#include "protocol/model/import_export_model.h"
#include "read/snapshot.h"
#include "store/connection.h"
#include "store/error.h"

namespace bx::read {

store::StoreResult<model::Export> build_export(store::Connection& c, const ScreenSnapshot& s, int64_t now_ms);

}  // namespace bx::read
