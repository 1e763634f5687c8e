#include "engine/open.h"

#include "days/day.h"
#include "engine/pump.h"
#include "store/connection.h"

namespace bx::engine {

Result<Opened, domain::DomainError> open_engine(EngineOptions options) {
  // 1. Connection; the journal pragma's answer and failure are ignored.
  auto conn = options.db_path ? store::open_connection(*options.db_path) : store::open_memory_store();
  if (!conn) return err(domain::DomainError::store(store::fmt_store_error(conn.error())));
  if (options.db_path) store::set_wal_journal(*conn);

  // 2. Identifier generator, keyed from system entropy.
  hlc::IdGen ids = hlc::IdGen::from_entropy(options.now_ms);

  auto engine = std::make_unique<Engine>();
  engine->clock.now_ms = options.now_ms;
  engine->clock.utc_offset_min = options.utc_offset_min;
  engine->transfers.blob_dir = options.blob_dir;
  engine->store = store::make_store_handle(options.tz, std::move(conn).value(), std::move(ids));

  changes::OutcomeBuilder outcome;
  std::lock_guard lock(engine->mutex);
  auto finished = pump_background(*engine, std::move(outcome));
  if (!finished) return err(std::move(finished).error());
  return Opened{std::move(engine), std::move(finished).value()};
}

}  // namespace bx::engine
