// QueryContext: the clock facts of one query, handed in by the engine.
#pragma once

#include <cstdint>
#include <string>

namespace bx::read {

struct QueryContext {
  std::string today;           // the local day text
  int64_t now_ms = 0;          // ms since the Unix epoch
  int32_t utc_offset_min = 0;  // local day = floor((instant + offset * 60000) / 86400000)
  bool import_on = true;       // the import feature is offered
};

}  // namespace bx::read
