// IdSource: how the change log and the sync store obtain identifiers and
// clock stamps without owning the engine's generator (IdGen, hlc/id_gen.h).
#pragma once

#include <cstdint>
#include <string>

namespace bx::ids {

class IdSource {
 public:
  virtual ~IdSource() = default;
  // A new version 7 identifier at the command's time.
  virtual std::string new_entity_id() = 0;
  // The clock ticked against the command's time, as its 16-digit text.
  virtual std::string next_hlc() = 0;
  // The command's time (created_at of new operations).
  virtual int64_t id_source_now_ms() const = 0;
};

}  // namespace bx::ids
