// The views that show the sync metadata beside the rows. A list's stream of
// its own decides how the list's rows read (the user's own star, reminder and
// sidebar place), and its header, sharing screen and home row show its shared
// mark and role; home shows Assigned while any list is shared. The lists show
// their last sync time, and "load older" while the tier of older tasks is
// still to come or the list's history is not all in. The sync screen shows
// all of that besides the account's state, e-mail and last sync and the last
// error; the first-run view offers an account while there is none; the
// import card says whether the user is signed in and, by the stream cursors,
// whether a finished import's changes are still on their way. A request that
// moves any of them names these views, as a change of rows names the views
// of its rows.
#pragma once

#include <vector>

#include "protocol/request/view_key.h"
#include "store/connection.h"
#include "store/sync_meta.h"

namespace bx::changes {

// The views that differ between the metadata before and after; a list's row
// is read from the store (its kind, and for a stream that comes or goes,
// the row whose reading changes). A store error reads as a list not found.
std::vector<ViewKey> sync_meta_views(store::Connection& c, const store::SyncMeta& before,
                                     const store::SyncMeta& after);

}  // namespace bx::changes
