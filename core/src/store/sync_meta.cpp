#include "store/sync_meta.h"

namespace bx::store {

Statement create_sync_meta(int64_t storage_version, std::string db_uuid) {
  return {"INSERT OR IGNORE INTO sync_meta (id, storage_version, db_uuid) VALUES (1, ?, ?)",
          {SqlValue::integer(storage_version), SqlValue::text(std::move(db_uuid))}};
}

}  // namespace bx::store
