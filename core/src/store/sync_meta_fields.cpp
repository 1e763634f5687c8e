#include "store/sync_meta_fields.h"

namespace bx::store {

namespace {

// Binds exactly as many names as SyncMeta has fields: a field added to or
// taken from SyncMeta breaks this binding, and the table must follow.
[[maybe_unused]] void sync_meta_has_the_fields_of_the_table(const SyncMeta& m) {
  [[maybe_unused]] const auto& [f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                                f20, f21, f22, f23, f24, f25] = m;
}
static_assert(std::tuple_size_v<decltype(kSyncMetaFields)> == 25);

}  // namespace

void take_stored_fields(SyncMeta& mine, const SyncMeta& seen, const SyncMeta& stored) {
  for_each_sync_meta_field([&](const auto& field) {
    constexpr auto member = std::remove_cvref_t<decltype(field)>::member;
    if (mine.*member == seen.*member) mine.*member = stored.*member;
  });
}

}  // namespace bx::store
