#include "open/migrate.h"

#include <iterator>

#include "store/migration_steps.h"
#include "store/migrations.h"
#include "store/transaction.h"

namespace bx::open {

namespace {

using store::Statement;
using store::StoreResult;

}  // namespace

StoreResult<std::vector<Statement>> migration_plan(store::Connection& c, int64_t v) {
  std::vector<Statement> plan = store::migration_statements(v);
  // The backfills read the rows as they are now and run after the ladder,
  // so a content type the ladder copied from `mime` wins over extra's.
  if (v <= 6) {
    BX_LET(std::vector<Statement> more, store::backfill_attachments(c));
    store::append_statements(plan, std::move(more));
  }
  if (v <= 8) {
    BX_LET(std::vector<Statement> more, store::backfill_ask_fields(c));
    store::append_statements(plan, std::move(more));
  }
  return plan;
}

store::StoreStatus migrate_store(store::Connection& c, int64_t storage_version) {
  BX_LET(std::vector<Statement> plan, migration_plan(c, storage_version));
  BX_TRY(store::run_in_transaction(c, std::move(plan)));
  return store::add_late_member_column(c);
}

}  // namespace bx::open
