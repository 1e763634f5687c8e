// StoreHandle: the one shared, mutex-guarded record of an open store: the
// engine's time-zone name, the SQLite connection and the engine's IdGen.
// Held by reference counting by the engine and by a running sync session.
// Every operation that receives the handle locks it for its whole run; the
// lock is not re-entrant, so such an operation never calls another that
// takes it. All store work happens on the engine thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "hlc/id_gen.h"
#include "store/connection.h"
#include "store/tombstones.h"

namespace bx::store {

struct StoreState {
  std::string tz;  // time-zone name of new today entries
  Connection conn;
  hlc::IdGen ids;
  TombstoneWatch tombstones;  // lets commits skip a purge that cannot delete anything
};

// The locked state; the lock is released when the guard ends.
class StoreGuard {
 public:
  StoreState& operator*() const { return *state_; }
  StoreState* operator->() const { return state_; }
  Connection& conn() const { return state_->conn; }
  hlc::IdGen& ids() const { return state_->ids; }
  const std::string& tz() const { return state_->tz; }

 private:
  friend class StoreHandle;
  StoreGuard(std::mutex& m, StoreState& s) : lock_(m), state_(&s) {}
  std::unique_lock<std::mutex> lock_;
  StoreState* state_;
};

class StoreHandle {
 public:
  StoreHandle(std::string tz, Connection conn, hlc::IdGen ids)
      : state_{std::move(tz), std::move(conn), std::move(ids), {}} {}
  StoreHandle(const StoreHandle&) = delete;
  StoreHandle& operator=(const StoreHandle&) = delete;

  [[nodiscard]] StoreGuard lock() { return StoreGuard(mu_, state_); }

 private:
  std::mutex mu_;
  StoreState state_;
};

using SharedStore = std::shared_ptr<StoreHandle>;

inline SharedStore make_store_handle(std::string tz, Connection conn, hlc::IdGen ids) {
  return std::make_shared<StoreHandle>(std::move(tz), std::move(conn), std::move(ids));
}

}  // namespace bx::store
