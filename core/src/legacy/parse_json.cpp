/*
 * Passes the text to the JSON parser and puts the file's name before the parser's message on
 * failure, so that the error tells which file could not be read.
 */
#include "legacy/parse_json.h"

#include <string>

#include "json/scanner.h"

namespace bx::legacy {

store::StoreResult<json::Value> parse_legacy_json(std::string_view text, std::string_view file_name) {
  auto v = json::parse_value(text);
  if (!v) return err(store::StoreError::bad_format(std::string(file_name) + ": " + v.error().text()));
  return std::move(*v);
}

}  // namespace bx::legacy
