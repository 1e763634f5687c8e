// The account record (the sync metadata) as the services that steer the
// account read and write it: whole, each step under the store lock alone,
// failures as the store error's domain error.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "store/sync_meta.h"

namespace bx::changes {

struct Scope;

Result<store::SyncMeta, DomainError> load_account(Scope& s);
Result<void, DomainError> save_account(Scope& s, const store::SyncMeta& meta);

}  // namespace bx::changes
