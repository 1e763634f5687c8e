// OpenCfg: the configuration the JavaScript side hands to `open`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bx::napi {

struct OpenCfg {
  std::string path;  // the database file
  int64_t now = 0;   // ms since the Unix epoch
  std::string tz = "UTC";
  int32_t utc_offset_min = 0;
  std::optional<std::string> legacy_dir;  // folder of the older data files
};

// Reads the whole text; the error is the reader's message with its position.
// A path holding a NUL character is refused.
Result<OpenCfg, std::string> read_open_cfg(std::string_view text);

}  // namespace bx::napi
