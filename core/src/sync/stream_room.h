// Which stream ids from the server the sync metadata may keep. A stream id
// is sent back in every sync body and poke address and stored with its
// cursor, so both the id and the number of streams are bounded
// (net/answer_bounds.h). A sync answer or a snapshot refuses the one stream
// beyond a bound and applies the rest: streams already kept always go on.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "store/sync_meta.h"

namespace bx::sync {

class StreamRoom {
 public:
  explicit StreamRoom(const store::SyncMeta& meta);

  // An id within its bound, of a stream the metadata keeps or for which
  // there is room; a new stream admitted takes its room.
  bool admit(std::string_view id);

 private:
  const store::SyncMeta& meta_;
  size_t kept_ = 0;
  std::set<std::string, std::less<>> admitted_;  // new ones
};

}  // namespace bx::sync
