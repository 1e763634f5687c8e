// Parsing the text of an older data file, with the file's name in the error.
#pragma once

#include <string_view>

#include "json/value.h"
#include "store/error.h"

namespace bx::legacy {

// The JSON value of the text, or BadFormat "{file_name}: {parser message}".
store::StoreResult<json::Value> parse_legacy_json(std::string_view text, std::string_view file_name);

}  // namespace bx::legacy
