// Around a request that may move the sync metadata, the views that show it
// are named (changes/meta_views.h): every answer, and every command but the
// data commands, which write rows and the operation log alone. The sync
// sessions, the account flows, sharing and the import move it.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "changes/scope.h"
#include "store/sync_meta.h"

namespace bx::engine {

class MetaWatch {
 public:
  // The metadata as the request finds it.
  static Result<MetaWatch, DomainError> start(changes::Scope& s);
  // Names the views of what the request moved.
  Result<void, DomainError> finish(changes::Scope& s) const;

 private:
  explicit MetaWatch(store::SyncMeta before) : before_(std::move(before)) {}
  store::SyncMeta before_;
};

}  // namespace bx::engine
