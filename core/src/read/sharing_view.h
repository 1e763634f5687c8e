// A list's sharing from what the store keeps, for a list whose sharing the
// engine has not fetched in this run: the account's stream of the list, its
// cached members and the user's notification choice. The share link is only
// known once fetched.
#pragma once

#include <optional>
#include <string_view>

#include "protocol/sharing/sharing_state.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/sync_meta.h"

namespace bx::read {

// None when the account has no stream for the list. The notification mode is
// the list's preference row's "mode" ("all", "assigned" or "off"); without a
// live row or with another text it is assigned.
store::StoreResult<std::optional<SharingState>> stored_list_sharing(store::Connection& c, const store::SyncMeta& meta,
                                                                   std::string_view list_id);

}  // namespace bx::read
