// SnapshotCache: keeps the last screen snapshot for as long as the store and
// the local day stay as they were, so that a query after a query reads from
// memory. Any row written through the connection, and any commit by another
// connection, counts as a change; so do a new local day or UTC offset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "read/query_context.h"
#include "read/snapshot.h"
#include "store/connection.h"
#include "store/error.h"

namespace bx::read {

class SnapshotCache {
 public:
  // The kept snapshot when it still holds, else a newly loaded one (kept
  // when the load succeeds).
  store::StoreResult<std::shared_ptr<const ScreenSnapshot>> get(store::Connection& c, const QueryContext& ctx);
  void clear();

 private:
  struct Stamp {
    const void* db = nullptr;
    int64_t changes = 0;       // rows written through this connection
    int64_t data_version = 0;  // commits by other connections
    std::string today;
    int32_t utc_offset_min = 0;
    bool operator==(const Stamp&) const = default;
  };
  static store::StoreResult<Stamp> stamp_of(store::Connection& c, const QueryContext& ctx);

  std::optional<Stamp> stamp_;
  std::shared_ptr<const ScreenSnapshot> snapshot_;
};

}  // namespace bx::read
