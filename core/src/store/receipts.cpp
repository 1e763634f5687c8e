/*
 * Builds the statements that write and expire receipts and looks one up by request id; deletion
 * takes expires_at <= now and lookup needs expires_at > now, so a receipt is either readable or
 * due for deletion, not both.
 */
#include "store/receipts.h"

#include "base/checked.h"
#include "store/result_columns.h"

namespace bx::store {

Statement expire_receipts(int64_t now_ms) {
  return {"DELETE FROM request_receipts WHERE expires_at <= ?", {SqlValue::integer(now_ms)}};
}

// A second write under the same id replaces the result and starts the lifetime again from its own
// now_ms.
Statement put_receipt(std::string_view request_id, std::string result, int64_t now_ms) {
  return {"INSERT OR REPLACE INTO request_receipts (request_id, result, expires_at) VALUES (?, ?, ?)",
          {SqlValue::text(std::string(request_id)), SqlValue::text(std::move(result)),
           SqlValue::integer(sat_add(now_ms, kReceiptLifetimeMs))}};
}

StoreResult<std::optional<std::string>> get_receipt(Connection& c, std::string_view request_id,
                                                    int64_t now_ms) {
  const SqlValue params[] = {SqlValue::text(std::string(request_id)), SqlValue::integer(now_ms)};
  auto q = c.query("SELECT result FROM request_receipts WHERE request_id = ?1 AND expires_at > ?2", params);
  if (!q) return err(std::move(q).error());
  auto more = q->next();
  if (!more) return err(std::move(more).error());
  // No row stands for an unknown id and for an expired receipt alike; both give none, not an
  // error.
  if (!*more) return std::optional<std::string>();
  auto text = column_text(q->row(), 0);
  if (!text) return err(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace bx::store
