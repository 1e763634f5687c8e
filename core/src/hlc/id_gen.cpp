/*
 * Draws fresh random bytes for each id or suffix and advances last for each stamp, so these calls
 * change the generator.
 */
#include "hlc/id_gen.h"

#include "ids/position_suffix.h"
#include "ids/uuid.h"

namespace bx::hlc {

std::string IdGen::new_entity_id() {
  const auto r = random_.bytes<10>();
  return ids::new_uuid_v7(now_ms, r);
}

std::string IdGen::next_hlc() { return fmt_hlc(tick(last, now_ms)); }

std::string IdGen::random_position_suffix() {
  const auto r = random_.bytes<2>();
  return ids::format_position_suffix(r[0], r[1]);
}

}  // namespace bx::hlc
