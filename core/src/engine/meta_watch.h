// Around a request that may move the sync metadata, the views that show it
// are named (changes/meta_views.h): every answer, and every command but the
// data commands, which write rows and the operation log alone. The sync
// sessions, the account flows, sharing and the import move it.
//
// The metadata last read is kept with the store's write stamp: a request
// that writes nothing reads it neither before nor after, and one that
// follows a request which wrote nothing starts from the kept copy.
#pragma once

#include <optional>

#include "base/error.h"
#include "base/result.h"
#include "changes/scope.h"
#include "store/connection.h"
#include "store/sync_meta.h"

namespace bx::engine {

struct SeenMeta {
  store::WriteStamp stamp;
  store::SyncMeta meta;
};

class MetaWatch {
 public:
  // The metadata as the request finds it.
  static Result<MetaWatch, DomainError> start(changes::Scope& s, std::optional<SeenMeta>& seen);
  // Names the views of what the request moved.
  Result<void, DomainError> finish(changes::Scope& s);

 private:
  explicit MetaWatch(std::optional<SeenMeta>& seen) : seen_(&seen) {}
  std::optional<SeenMeta>* seen_;
};

}  // namespace bx::engine
