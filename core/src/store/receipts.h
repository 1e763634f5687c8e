// Request receipts: the stored answer of a request already executed, so that
// a request sent twice (same request id) is answered from its receipt instead
// of being executed twice. A receipt lasts 24 hours from its commit; the
// commit of a request runs expire_receipts, then put_receipt, in its own
// transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/connection.h"
#include "store/error.h"
#include "store/statement.h"

namespace bx::store {

inline constexpr int64_t kReceiptLifetimeMs = 86'400'000;

// "DELETE FROM request_receipts WHERE expires_at <= ?" with now.
Statement expire_receipts(int64_t now_ms);
// Inserts or replaces the receipt; it expires at now + 24 hours (saturating).
Statement put_receipt(std::string_view request_id, std::string result, int64_t now_ms);
// The stored result while the receipt lasts (expires_at after now); an
// expired receipt is invisible even before it is deleted.
StoreResult<std::optional<std::string>> get_receipt(Connection& c, std::string_view request_id,
                                                    int64_t now_ms);

}  // namespace bx::store
