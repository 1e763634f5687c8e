/*
 * Turns a handled command's outcome into one list of SQL statements and commits it. commit_changes
 * builds the outcome's statements first and the closing ones second, and that order matters:
 * logging draws stamps from the context's ids, whose last one the closing statements store, and
 * new tombstones must be noted before the purge is planned. Both lists are computed from the store
 * as it stands before any of them runs, so an error while building returns with nothing written.
 * Receipts are written here as small JSON texts and read back by lookup_request_receipt.
 */
#include "domain/commit.h"

#include <algorithm>

#include "domain/op_window.h"
#include "hlc/hlc.h"
#include "json/scanner.h"
#include "json/writer.h"
#include "store/access_loss.h"
#include "store/account_transitions.h"
#include "store/delete_events.h"
#include "store/entity_kinds.h"
#include "store/note_conflicts.h"
#include "store/receipts.h"
#include "store/rows.h"
#include "store/transaction.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::OpChange;
using store::Row;

// A note conflict is logged under its own id; its list is that of the row
// it is about.
// A conflict that cannot be read names nothing.
std::optional<store::ConflictSubject> conflict_subject(store::Connection& c, const std::string& id) {
  auto subject = store::note_conflict_subject(c, id);
  return subject ? std::move(*subject) : std::nullopt;
}

// Until the first download ends, the rows the upload sent have no versions
// here: a change of one keeps the values it replaced, for that download to
// base its operation on (store/uploaded_values.h). A row made here since
// has its creation in the log, which the server takes as it comes.
bool first_download_due(const store::SyncMeta& meta) {
  using A = store::AccountState;
  // ReauthRequired counts only with no upload present and no sync time: once last_sync_at is set,
  // say to 1, the answer is false.
  return meta.account_state == A::Bootstrapping ||
         (meta.account_state == A::ReauthRequired && !meta.upload && !meta.last_sync_at);
}

// Tells whether a row's values still lack the versions a download would bring. It must have no
// field versions, be of an uploaded kind and have no Create or Add in the log. A task added and
// then edited while bootstrapping finds its own Create there and gives false; a stored task with
// only Set entries, or none, gives true.
store::StoreResult<bool> uploaded_row(store::Connection& c, const Row& before) {
  // Tested first because it needs no query, which spares the log read for rows that already have
  // versions.
  if (!before.fv.empty() || !store::is_upload_kind(before.kind)) return false;
  BX_LET(const std::vector<store::Op> ops,
         store::read_record_ops_without_delete_event(c, store::entity_kind_name(before.kind), before.id));
  return std::none_of(ops.begin(), ops.end(), [](const store::Op& op) {
    return op.kind == store::OpKind::Create || op.kind == store::OpKind::Add;
  });
}

// Every field a command sets is one its kind syncs (store::is_synced_field):
// a misspelt name would otherwise be stored in the row's extras and sent.
Status check_field_names(const DomainOutcome& outcome) {
  // Only after-images are checked, since a removed row has no fields left to store. The first
  // unknown name ends the check with an error such as "unknown field task.asignee_user_id".
  for (const store::RowChange& c : outcome.changes.entries()) {
    if (!c.after) continue;
    for (const json::Member& m : c.after->fields)
      if (!store::is_synced_field(c.after->kind, m.key))
        return err(DomainError::store("unknown field " + std::string(store::entity_kind_name(c.after->kind)) + "." +
                                      m.key));
  }
  return Ok{};
}

}  // namespace

bool logs_operations(store::AccountState s) {
  using A = store::AccountState;
  return s == A::Uploading || s == A::Bootstrapping || s == A::Synced || s == A::ReauthRequired;
}

DomainResult<std::vector<store::Statement>> record_local_ops(DomainCtx& ctx, const DomainOutcome& outcome,
                                                            std::span<const OpChange> changes,
                                                            std::vector<store::Op>& ops, const store::SyncMeta& meta) {
  // One slot per change, in the same order. A slot stays empty when no owning list is found or
  // that list has no stream, and the change is then logged without an epoch.
  std::vector<std::optional<std::string>> epochs(changes.size());
  if (!meta.streams.empty()) {
    // The change set is asked before the store, because a step's new task may exist only in this
    // command's outcome. A removed row falls through to its stored form, so its list can still be
    // found; a failed read counts as no row.
    const store::RowLookup lookup = [&](EntityKind kind, std::string_view id) -> std::optional<Row> {
      if (const store::RowChange* c = outcome.changes.find(kind, id); c && c->after) return *c->after;
      auto stored = store::select_row_by_id(ctx.conn(), kind, id);
      return stored ? std::move(*stored) : std::nullopt;
    };
    for (size_t i = 0; i < changes.size(); ++i) {
      std::string entity = changes[i].entity, entity_id = changes[i].entity_id;
      if (entity == "note_conflict") {
        auto subject = conflict_subject(ctx.conn(), entity_id);
        if (!subject) continue;
        entity = std::move(subject->entity);
        entity_id = std::move(subject->entity_id);
      }
      const std::optional<std::string> list = store::owning_list_id(entity, entity_id, changes[i].fields, lookup);
      if (!list) continue;
      if (const auto s = meta.streams.find(*list); s != meta.streams.end()) epochs[i] = s->second.access_epoch;
    }
  }
  // The recorder hands back the elements of `changes` themselves, so an
  // element's place in the span is its index.
  const store::AccessEpochSource epoch_of = [&](const OpChange& c) -> std::optional<std::string> {
    // An element from outside the span has no slot, so it gets no epoch rather than a wrong index.
    if (&c < changes.data() || &c >= changes.data() + changes.size()) return std::nullopt;
    return epochs[size_t(&c - changes.data())];
  };
  if (outcome.delete_event)
    return store::record_delete_event(changes, outcome.delete_event->id, outcome.delete_event->until, ctx.ids(),
                                      epoch_of);
  return store::record_change_ops(ops, changes, ctx.ids(), epoch_of);
}

DomainResult<std::vector<store::Statement>> outcome_statements(DomainCtx& ctx, const DomainOutcome& outcome) {
  // Runs before anything is built or noted, so a refused name leaves the tombstone watch as it
  // was.
  BX_TRY(check_field_names(outcome));
  BX_LET(const store::SyncMeta* meta, ctx.sync_meta());
  // The hold callback can only answer yes or no, so the first read error is kept here and checked
  // once the rows are built.
  std::optional<store::StoreError> failed;
  store::HoldReplaced hold;
  // In other states `hold` stays an empty function and no replaced values are kept.
  if (first_download_due(*meta))
    hold = [&](const Row& before) {
      auto uploaded = uploaded_row(ctx.conn(), before);
      if (!uploaded && !failed) failed = std::move(uploaded).error();
      return uploaded && *uploaded;
    };
  store::EntityWrite rows = store::write_entity_row(outcome.changes.entries(), ctx.state.tz, hold);
  if (failed) return err(store::store_error_to_domain(*failed));
  std::vector<store::Statement> statements = std::move(rows.statements);
  for (const store::Statement& s : outcome.statements) statements.push_back(s);
  std::vector<OpChange> op_changes = std::move(rows.op_changes);
  // Handlers may add log changes that no row of the change set yields; they follow the rows' own,
  // so both are recorded together.
  op_changes.insert(op_changes.end(), outcome.op_changes.begin(), outcome.op_changes.end());

  if (logs_operations(meta->account_state) && !op_changes.empty()) {
    // Only the part of the log that these changes can touch is read; the recorder may fold changes
    // into those entries.
    BX_LET(std::vector<store::Op> ops, read_op_window(ctx.conn(), op_changes));
    BX_LET(std::vector<store::Statement> logged, record_local_ops(ctx, outcome, op_changes, ops, *meta));
    for (store::Statement& s : logged) statements.push_back(std::move(s));
  }
  // The watch must know every tombstone written before it is asked whether a
  // purge can delete anything.
  for (const store::RowChange& c : outcome.changes.entries())
    if (c.after && c.after->deleted_at) ctx.state.tombstones.note_tombstone(*c.after->deleted_at);
  return statements;
}

DomainResult<std::vector<store::Statement>> closing_statements(DomainCtx& ctx, std::string_view request_id,
                                                             const std::optional<std::string>& created, int64_t now) {
  std::vector<store::Statement> statements;
  // Takes the last stamp the ids gave out, so this list has to be built after the operations are
  // recorded. If nothing was ever stamped, the stored text stays empty.
  statements.push_back(store::bump_revisions(true, hlc::hlc_text(ctx.ids().last)));
  statements.push_back(store::put_receipt(request_id, receipt_result_text(created), now));
  // Runs after the new receipt is put, which survives because its own expiry lies ahead of `now`.
  statements.push_back(store::expire_receipts(now));
  BX_LET(std::vector<store::Statement> purge, from_store(ctx.state.tombstones.due_purge(ctx.conn(), now)));
  for (store::Statement& s : purge) statements.push_back(std::move(s));
  return statements;
}

Status commit_changes(DomainCtx& ctx, DomainOutcome& outcome, std::string_view request_id, int64_t now) {
  BX_LET(std::vector<store::Statement> statements, outcome_statements(ctx, outcome));
  BX_LET(std::vector<store::Statement> closing, closing_statements(ctx, request_id, outcome.created, now));
  for (store::Statement& s : closing) statements.push_back(std::move(s));
  return from_store(store::commit_statements(ctx.conn(), std::move(statements)));
}

DomainResult<std::optional<Receipt>> lookup_request_receipt(store::StoreState& store, std::string_view request_id,
                                                            int64_t now) {
  BX_LET(const std::optional<std::string> text, from_store(store::get_receipt(store.conn, request_id, now)));
  // No value means the request has no lasting receipt; a Receipt without an id means that it ran
  // and created nothing.
  if (!text) return std::optional<Receipt>();
  Receipt r;
  // Text that does not parse, or a "created" that is not a string, still gives a Receipt, so the
  // request counts as answered.
  if (auto v = json::parse_value(*text))
    if (const json::Value* created = v->find("created"); created && created->is_string())
      r.created = created->as_string();
  return std::optional<Receipt>(std::move(r));
}

std::string receipt_result_text(const std::optional<std::string>& created) {
  return json::to_string(
      json::Value(json::Object{{"created", created ? json::Value(*created) : json::Value()}}));
}

}  // namespace bx::domain
