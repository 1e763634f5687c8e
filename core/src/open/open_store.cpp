/*
 * Decides between migrating the store that is there and writing a new one. The header is read
 * first; a version of 5 or more goes to migrate_store and the older texts are never asked for.
 * Otherwise the texts are parsed into a project, a sync state and a retirement record, reconciled
 * if the account is past confirm, and written in one transaction. Every failure returns before the
 * retirement is handed out.
 */
#include "open/open_store.h"

#include "legacy/diff/diff.h"
#include "legacy/format/todo_json.h"
#include "legacy/parse_json.h"
#include "open/migrate.h"
#include "store/migrations.h"
#include "store/sync_meta.h"
#include "store/transaction.h"

namespace bx::open {

namespace {

store::StoreResult<legacy::Project> read_data_set(const LegacyTexts& texts, const StoreSeed& seed,
                                                  LegacyRetirement& retirement) {
  if (texts.todo) {
    BX_LET(const json::Value doc, legacy::parse_legacy_json(*texts.todo, "todo.json"));
    BX_LET(legacy::Project project, legacy::read_todo_json(doc, *seed.ids));
    // Formats 2 and 3 keep a copy of their own besides the renamed file.
    if (const auto v = doc.find("version"); v && v->is_number()) {
      // The number is read only after is_number has held, and a format other than 2 or 3 adds no
      // copy.
      const double n = *v->get_f64();
      if (n == 2) retirement.writes.emplace_back("app:/data/todo.json.v2.bak", *texts.todo);
      if (n == 3) retirement.writes.emplace_back("app:/data/todo.json.v3.bak", *texts.todo);
    }
    return project;
  }
  if (texts.tasks) {
    BX_LET(const json::Value doc, legacy::parse_legacy_json(*texts.tasks, "tasks.json"));
    return legacy::read_tasks_json(doc, seed.today, *seed.ids);
  }
  return legacy::empty_project(*seed.ids);
}

// The data set and account record of the older texts, and what retiring
// them takes; nothing is written.
struct LegacyImport {
  legacy::Project project;
  legacy::LegacySyncState state;
  LegacyRetirement retirement;
};

store::StoreResult<LegacyImport> read_legacy_texts(const LegacyTexts& texts, const StoreSeed& seed) {
  LegacyRetirement retirement = legacy_renames();
  BX_LET(legacy::Project project, read_data_set(texts, seed, retirement));
  BX_LET(legacy::LegacySyncState state,
         texts.sync ? legacy::read_sync_json(*texts.sync) : legacy::new_sync_meta_record());
  return LegacyImport{std::move(project), std::move(state), std::move(retirement)};
}

}  // namespace

store::StoreResult<OpenedStore> open_store(store::Connection& c, const LegacyReader& read_texts,
                                           const StoreSeed& seed) {
  BX_LET(const std::optional<store::StoreHeader> header, store::read_store_header(c));
  if (header && header->storage_version >= store::kOldestStorageVersion) {
    BX_TRY(migrate_store(c, header->storage_version));
    return OpenedStore{legacy_renames(), false};
  }

  const LegacyTexts texts = read_texts ? read_texts() : LegacyTexts{};
  BX_LET(LegacyImport import, read_legacy_texts(texts, seed));
  // Must come before the state is moved into write_new_store, since the differences it finds are
  // written from that same state and project.
  if (legacy::is_past_confirm(import.state.meta.account_state)) {
    BX_TRY(legacy::diff_legacy_project(import.state, import.project, *seed.ids, seed.tz));
  }
  BX_LET(std::vector<store::Statement> statements, write_new_store(import.project, std::move(import.state), seed));
  BX_TRY(store::run_in_transaction(c, std::move(statements)));
  // The retirement was not part of the move above, so it is still whole. A sync.json alone is
  // enough to set the flag.
  return OpenedStore{std::move(import.retirement), texts.todo || texts.tasks || texts.sync};
}

}  // namespace bx::open
