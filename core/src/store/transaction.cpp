#include "store/transaction.h"

#include <sqlite3.h>

namespace bx::store {

StoreStatus run_in_transaction(Connection& c, std::vector<Statement> statements) {
  if (statements.empty()) return Ok{};
  BX_TRY(c.execute({"BEGIN DEFERRED", {}}));
  for (const Statement& st : statements) {
    if (auto r = c.execute(st); !r) {
      (void)c.execute({"ROLLBACK", {}});
      return r;
    }
  }
  if (auto r = c.execute({"COMMIT", {}}); !r) {
    // A failed COMMIT (busy, full disk) can leave the transaction open.
    if (!sqlite3_get_autocommit(c.raw())) (void)c.execute({"ROLLBACK", {}});
    return r;
  }
  return Ok{};
}

}  // namespace bx::store
