// SyncError: the failure of one sync step, and so of the sync run it ends.
// Its text is a short code ("reauth", "network", "rate_limited",
// "unavailable"), the server's own error code, or "storage: {}" with a store
// failure's text; the back-off reads `retry_after`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "json/value.h"
#include "net/http_result.h"

namespace bx::sync {

struct SyncError {
  std::optional<uint64_t> retry_after;  // seconds, from the server's answer
  std::string text;
  uint16_t status = 0;  // of the answer that failed; 0 without one
  bool operator==(const SyncError&) const = default;
};

inline SyncError sync_error(std::string text, uint16_t status) { return {std::nullopt, std::move(text), status}; }

// A store failure as the sync session reports it.
inline SyncError storage_error_text(std::string store_error) {
  return sync_error("storage: " + store_error, 0);
}

// A 2xx reply gives its body, unless a body was sent that did not read
// ("unavailable"); anything else the error the flows end with: failed
// "reauth" (with the reauth flag) or "network"; 401 "reauth"; 429
// "rate_limited" with retry_after; another status below 500 the body's
// "error" text (cut as error codes are), else "network"; from 500
// "unavailable" with retry_after.
Result<json::Value, SyncError> classify_http_answer(const net::HttpResult& result);

// As classify_http_answer, for a step that reads the body: a 2xx body that
// did not read as a JSON object (holding `member`, when one is named) fails
// "unavailable" with the reply's status. A captive portal's page, an empty
// or cut body and JSON of another kind are no answer of the server's;
// taken for an empty one, they would end a download as if its last page
// had come, mark a history done, or end a round with its pushes unsettled.
Result<json::Value, SyncError> read_answer_object(const net::HttpResult& result, std::string_view member = {});

}  // namespace bx::sync
