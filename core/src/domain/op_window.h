// The operation-log entries a commit's changes can fold into or cancel:
// those of the records the changes touch, and the held creations that a
// change may have to wait behind or take away. The recorder looks at
// nothing else, so it records exactly as over the whole log, while a
// commit reads a few entries by key instead of the whole log.
#pragma once

#include <span>
#include <vector>

#include "domain/try.h"
#include "store/connection.h"
#include "store/oplog.h"
#include "store/record.h"

namespace bx::domain {

// Entries outside any delete event, in sequence order.
DomainResult<std::vector<store::Op>> read_op_window(store::Connection& c, std::span<const store::OpChange> changes);

}  // namespace bx::domain
