// The transaction runner: the only place where the store's writes are
// executed. A list of statements runs in one "BEGIN DEFERRED" ... "COMMIT";
// on any failure the transaction is rolled back, no statement of the list
// stays applied and no transaction is left open.
#pragma once

#include <vector>

#include "store/connection.h"
#include "store/error.h"
#include "store/statement.h"

namespace bx::store {

// An empty list begins no transaction. A statement that fails to prepare or
// bind, has the wrong number of parameters, returns rows or does not
// complete fails the whole list with StoreError Sqlite.
StoreStatus run_in_transaction(Connection& c, std::vector<Statement> statements);

// The entry point of every writer: consumes the list.
inline StoreStatus commit_statements(Connection& c, std::vector<Statement> statements) {
  return run_in_transaction(c, std::move(statements));
}

// Runs `reads` (a function answering a StoreResult or StoreStatus) inside
// one read transaction, so that its queries see one state of the store and
// take the database's read lock once instead of once per query. Inside a
// transaction that is already open it simply runs them.
template <class F>
auto in_read_transaction(Connection& c, F&& reads) -> decltype(reads()) {
  if (!c.in_autocommit()) return reads();
  BX_TRY(c.execute({"BEGIN DEFERRED", {}}));
  auto result = reads();
  // Ending a transaction that only read cannot lose anything; a failure here
  // leaves it open, so roll it back.
  if (!c.execute({"COMMIT", {}})) (void)c.execute({"ROLLBACK", {}});
  return result;
}

}  // namespace bx::store
