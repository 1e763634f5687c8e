// IdGen: the engine's one generator of identifiers and clock stamps. It
// holds the hybrid logical clock, the time stamp of the command being run
// (it never reads the system clock) and the random stream. One lives inside
// the store handle's lock for the engine's life; it is not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "hlc/hlc.h"
#include "ids/id_source.h"
#include "ids/random.h"

namespace bx::hlc {

class IdGen final : public ids::IdSource {
 public:
  // last = (0, 0); the engine then raises it to the saved stamp.
  IdGen(int64_t now_ms, ids::RandomStream random) : now_ms(now_ms), random_(std::move(random)) {}
  // Keyed from fresh system entropy.
  static IdGen from_entropy(int64_t now_ms) { return IdGen(now_ms, ids::RandomStream::from_entropy()); }

  Hlc last;        // the last stamp issued or observed
  int64_t now_ms;  // the time stamp of the command being run

  // Ten random bytes and new_uuid_v7 at now_ms.
  std::string new_entity_id() override;
  // The clock ticked against now_ms; never the empty text.
  std::string next_hlc() override;
  int64_t id_source_now_ms() const override { return now_ms; }

  // Two random bytes as an ordering-key suffix (ids/position_suffix.h).
  std::string random_position_suffix();
  // Random bytes for secrets (sign-in verifiers and states).
  void fill_random_bytes(std::span<uint8_t> out) { random_.fill(out); }

 private:
  ids::RandomStream random_;
};

// A callable that makes new_entity_id of one generator per call.
class NewIdByRef {
 public:
  explicit NewIdByRef(IdGen& g) : g_(&g) {}
  std::string operator()() const { return g_->new_entity_id(); }

 private:
  IdGen* g_;
};

inline NewIdByRef new_id_by_ref(IdGen& g) { return NewIdByRef(g); }

}  // namespace bx::hlc
