// The sync metadata of a kept screen snapshot, after a commit changed it.
// Most sync exchanges move only what no row is built from (the cursors, the
// clock skew, the last sync time and error, the replica's bookkeeping, the
// lists' last sync times); the snapshot takes those as they are. What the
// rows, the lists' overlays or the views' membership are built from (the
// account state, the user's id, the streams and their roles, the older history
// and its paging marks) needs a whole load; the user's address alone does
// not.
#pragma once

#include "read/snapshot.h"
#include "store/sync_meta.h"

namespace bx::read {

// Takes `meta` into the snapshot, the lists' last sync times with it, when
// it differs from the snapshot's only in fields no row depends on; false,
// and the snapshot untouched, otherwise.
bool take_sync_meta(ScreenSnapshot& s, store::SyncMeta meta);

}  // namespace bx::read
