// The edge watch of each open store: the domain's memory of the lowest and
// highest ordering keys under each parent, kept as long as the store handle
// lives. It belongs beside the handle's tombstone watch; until the handle
// has a place for it, it is found by the handle's identity.
#pragma once

#include "domain/edge_watch.h"
#include "store/handle.h"

namespace bx::engine {

// The watch of the store. Call under the store's lock.
domain::EdgeWatch& edge_watch_of(const store::SharedStore& store);

}  // namespace bx::engine
