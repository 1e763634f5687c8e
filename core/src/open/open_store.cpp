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
    auto doc = legacy::parse_legacy_json(*texts.todo, "todo.json");
    if (!doc) return err(std::move(doc).error());
    auto project = legacy::read_todo_json(*doc, *seed.ids);
    if (!project) return err(std::move(project).error());
    // Formats 2 and 3 keep a copy of their own besides the renamed file.
    if (const auto v = doc->find("version"); v && v->is_number()) {
      const double n = *v->get_f64();
      if (n == 2) retirement.writes.emplace_back("app:/data/todo.json.v2.bak", *texts.todo);
      if (n == 3) retirement.writes.emplace_back("app:/data/todo.json.v3.bak", *texts.todo);
    }
    return project;
  }
  if (texts.tasks) {
    auto doc = legacy::parse_legacy_json(*texts.tasks, "tasks.json");
    if (!doc) return err(std::move(doc).error());
    return legacy::read_tasks_json(*doc, seed.today, *seed.ids);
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
  auto project = read_data_set(texts, seed, retirement);
  if (!project) return err(std::move(project).error());
  auto state = texts.sync ? legacy::read_sync_json(*texts.sync) : legacy::new_sync_meta_record();
  if (!state) return err(std::move(state).error());
  return LegacyImport{std::move(*project), std::move(*state), std::move(retirement)};
}

}  // namespace

store::StoreResult<OpenedStore> open_store(store::Connection& c, const LegacyReader& read_texts,
                                           const StoreSeed& seed) {
  auto header = store::read_store_header(c);
  if (!header) return err(std::move(header).error());
  if (*header && (*header)->storage_version >= store::kOldestStorageVersion) {
    if (auto s = migrate_store(c, (*header)->storage_version); !s) return err(std::move(s).error());
    return OpenedStore{legacy_renames(), false};
  }

  const LegacyTexts texts = read_texts ? read_texts() : LegacyTexts{};
  auto import = read_legacy_texts(texts, seed);
  if (!import) return err(std::move(import).error());
  if (legacy::is_past_confirm(import->state.meta.account_state)) {
    auto diff = legacy::diff_legacy_project(import->state, import->project, *seed.ids, seed.tz);
    if (!diff) return err(std::move(diff).error());
  }
  auto statements = write_new_store(import->project, std::move(import->state), seed);
  if (!statements) return err(std::move(statements).error());
  if (auto s = store::run_in_transaction(c, std::move(*statements)); !s) return err(std::move(s).error());
  return OpenedStore{std::move(import->retirement), texts.todo || texts.tasks || texts.sync};
}

}  // namespace bx::open
