// The fields of SyncMeta as a table, and the field-wise merge that a writer
// holding the metadata across other writers' commits (the sync session,
// which keeps it while its requests are out) uses to take their changes.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

#include "store/sync_meta.h"

namespace bx::store {

// One field: its name and member pointer.
template <auto Member>
struct MetaField {
  std::string_view name;
  static constexpr auto member = Member;
};

// Every field of SyncMeta, in declaration order. sync_meta_fields.cpp fails
// to compile when SyncMeta gains or loses a field and this table does not
// follow.
inline constexpr std::tuple kSyncMetaFields{
    MetaField<&SyncMeta::account_state>{"account_state"},
    MetaField<&SyncMeta::user>{"user"},
    MetaField<&SyncMeta::platform>{"platform"},
    MetaField<&SyncMeta::provider>{"provider"},
    MetaField<&SyncMeta::account>{"account"},
    MetaField<&SyncMeta::access_expires_at>{"access_expires_at"},
    MetaField<&SyncMeta::replica_id>{"replica_id"},
    MetaField<&SyncMeta::ack_upload_id>{"ack_upload_id"},
    MetaField<&SyncMeta::upload>{"upload"},
    MetaField<&SyncMeta::snapshot>{"snapshot"},
    MetaField<&SyncMeta::rejected>{"rejected"},
    MetaField<&SyncMeta::resync>{"resync"},
    MetaField<&SyncMeta::parked>{"parked"},
    MetaField<&SyncMeta::import>{"import"},
    MetaField<&SyncMeta::last_sync_at>{"last_sync_at"},
    MetaField<&SyncMeta::last_error>{"last_error"},
    MetaField<&SyncMeta::server_skew_ms>{"server_skew_ms"},
    MetaField<&SyncMeta::older>{"older"},
    MetaField<&SyncMeta::history>{"history"},
    MetaField<&SyncMeta::upgrade_required>{"upgrade_required"},
    MetaField<&SyncMeta::pending_join_token>{"pending_join_token"},
    MetaField<&SyncMeta::cursors>{"cursors"},
    MetaField<&SyncMeta::acked>{"acked"},
    MetaField<&SyncMeta::streams>{"streams"},
    MetaField<&SyncMeta::last_synced_at>{"last_synced_at"},
};

// Calls visit(field) for every entry of kSyncMetaFields, in order.
template <class Visit>
void for_each_sync_meta_field(Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, kSyncMetaFields);
}

// `mine` was `seen`, the stored value when its holder last looked, and its
// holder has changed it since; `stored` is what is stored now. Every field
// the holder left as it saw it takes the stored value: another writer's
// change; a field the holder changed keeps the holder's value.
void take_stored_fields(SyncMeta& mine, const SyncMeta& seen, const SyncMeta& stored);

}  // namespace bx::store
