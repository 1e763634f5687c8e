// Test support of the domain: an in-memory store at the current layout with
// its inbox, a fixed clock and a seeded random stream, handlers run and
// committed as the entry does, and plain SQL to set up and read back.
#pragma once

#include <array>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "command/command.h"
#include "domain/commit.h"
#include "domain/context.h"
#include "domain/edge_watch.h"
#include "domain/entry.h"
#include "domain/outcome.h"
#include "json/scanner.h"
#include "json/text.h"
#include "json/writer.h"
#include "store/rows.h"
#include "store/test_support.h"
#include "store/transaction.h"

namespace bx {

// Test failures show the variant and its text.
inline void PrintTo(const DomainError& e, std::ostream* os) { *os << json::debug_text(e); }

}  // namespace bx

namespace bx::domain::testing {

// Wednesday 2026-06-10 08:00 UTC.
inline constexpr int64_t kNow = 1781078400000;
inline constexpr const char* kInbox = "inbox-1";

inline hlc::IdGen seeded_ids(int64_t now) {
  std::array<uint8_t, 32> key{};
  key[0] = 7;
  return hlc::IdGen(now, ids::RandomStream(key));
}

struct TestStore {
  store::StoreState state{"Europe/Paris", store::testing::current_memory_store(), seeded_ids(kNow), {}};
  CommandClock clock{"2026-06-10", {}, kNow};

  TestStore() { exec("INSERT INTO lists (id, title, kind, position) VALUES ('inbox-1', 'Inbox', 'inbox', 'a0')"); }

  void set_now(int64_t now, std::string today) {
    clock.now = now;
    clock.today = std::move(today);
    state.ids.now_ms = now;
  }

  void exec(const std::string& sql) {
    if (!state.conn.execute({store::SqlText(sql), {}})) std::abort();
  }

  // Every column of every row joined by ",", rows by "|"; NULL as "~".
  std::string query(const std::string& sql) { return store::testing::rows_text(state.conn, sql, "~"); }

  // Stores rows as a command would create them (no operation log).
  void put(std::vector<store::Row> rows) {
    std::vector<store::RowChange> changes;
    for (store::Row& r : rows) changes.push_back({std::nullopt, std::move(r)});
    if (!store::commit_statements(state.conn, store::write_entity_row(changes, state.tz).statements)) std::abort();
  }

  void set_account(const char* state_text) {
    exec(std::string("UPDATE sync_meta SET account_state = '") + state_text + "'");
  }
  // A sync stream for the list: the list becomes shared with the role.
  void share(const std::string& list_id, const char* role) {
    exec("INSERT INTO sync_streams (stream_id, access_epoch, role, shared) VALUES ('" + list_id + "', 'e1', '" +
         role + "', 1)");
  }

  // Runs `body` on a fresh outcome and commits it as the entry does; the
  // outcome (committed or not) is kept in `last`.
  template <class F>
  Status run(F&& body, const std::string& request_id = "r") {
    if (edges) BX_TRY(edges->check(state.conn));
    DomainCtx ctx(state, clock, edges);
    last = DomainOutcome{};
    BX_TRY(body(ctx, last));
    BX_TRY(commit_changes(ctx, last, request_id, clock.now));
    if (edges) edges->note_commit(state.conn, last.changes.entries());
    return Ok{};
  }
  DomainOutcome last;
  EdgeWatch* edges = nullptr;  // kept across runs when set

  // Runs a command through its domain handler (with the undo record of a
  // delete) and commits it; a command no handler takes is a test error.
  Status send(const Command& command, const std::string& request_id = "r") {
    return run(
        [&](DomainCtx& ctx, DomainOutcome& o) -> Status {
          BX_LET(const Handled handled, run_domain_handler(ctx, command, o));
          if (handled == Handled::NotMine) return err(DomainError::store("not handled"));
          return Ok{};
        },
        request_id);
  }
  // "ok", or the error as the reply gives it: "kind: message".
  static std::string text_of(const Status& s) {
    if (s) return "ok";
    const ErrorPair e = domain_error_code(s.error());
    return e.kind + ": " + e.message;
  }

  // The outcome's views as "kind" / "kind:id" words.
  std::string views() const {
    std::string s;
    for (const ViewKey& k : last.changed) {
      if (!s.empty()) s += ' ';
      s += view_kind_name(k.kind);
      if (view_kind_has_id(k.kind)) s += ":" + k.id;
    }
    return s;
  }
};

inline store::Row row(store::EntityKind kind, std::string id, store::FieldMap fields) {
  store::Row r;
  r.kind = kind;
  r.id = std::move(id);
  r.fields = std::move(fields);
  return r;
}

inline store::Row list_row(std::string id, std::string title, std::string position, const char* group = nullptr) {
  return row(store::EntityKind::List, std::move(id),
             {{"title", json::Value(std::move(title))},
              {"kind", json::Value("user")},
              {"group_id", group ? json::Value(group) : json::Value()},
              {"position", json::Value(std::move(position))}});
}

inline store::Row task_row(std::string id, std::string list, std::string position, std::string title = "T") {
  return row(store::EntityKind::Task, std::move(id),
             {{"list_id", json::Value(std::move(list))},
              {"title", json::Value(std::move(title))},
              {"note", json::Value("")},
              {"is_starred", json::Value(false)},
              {"is_done", json::Value(false)},
              {"reminder_on", json::Value(false)},
              {"position", json::Value(std::move(position))}});
}

}  // namespace bx::domain::testing
