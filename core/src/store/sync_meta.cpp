/*
 * Moves the sync state between SyncMeta and its three places in the store: the sync_meta row with
 * id 1, the device value "sync.engine" and the rows of sync_streams. The write functions only
 * build statements for the caller to run, while the load functions query the connection directly.
 * create_sync_meta has to have run before write_sync_meta or bump_revisions, since both update the
 * row and change nothing when it is absent. The storage version, store id, revisions and hlc_last
 * stay outside SyncMeta's writes: bump_revisions advances the counters and read_store_header reads
 * them all back. Plain columns that cannot be read fail a load, whereas damaged JSON records just
 * count as absent.
 */
#include "store/sync_meta.h"

#include <array>
#include <set>

#include "json/scanner.h"
#include "json/writer.h"
#include "store/key_values.h"
#include "store/readers.h"
#include "store/result_columns.h"
#include "store/transaction.h"

namespace bx::store {

namespace {


// Indexed by the numeric value of AccountState, in both directions, so the order must follow the
// enum. These are also the stored texts: after a rename, rows written earlier would be read as
// Anonymous.
constexpr std::string_view kStateNames[] = {"anonymous",     "confirm", "uploading",
                                            "bootstrapping", "synced",  "reauth_required"};

// An absent value becomes NULL but an empty string stays an empty text, so the two remain distinct
// in the store.
SqlValue text_or_null(const std::optional<std::string>& s) { return s ? SqlValue::text(*s) : SqlValue::null(); }
SqlValue int_or_null(const std::optional<int64_t>& i) { return i ? SqlValue::integer(*i) : SqlValue::null(); }

template <class R>
SqlValue record_or_null(const std::optional<R>& r) {
  // The record is stored as the JSON text its own record_text makes; stored_record is the way
  // back.
  return r ? SqlValue::text(record_text(*r)) : SqlValue::null();
}

// The device value "sync.engine": "older" always (null when none), "history"
// always, the other two only when set. Read leniently, member by member, by
// read_engine_state.
constexpr json::FieldDef kEngineStateFields[] = {
    json::field<&SyncMeta::older>("older", json::Write::Always),
    json::field<&SyncMeta::history>("history", json::Write::Always),
    json::field<&SyncMeta::upgrade_required>("upgrade_required", json::Write::IfSet),
    json::field<&SyncMeta::pending_join_token>("pending_join_token", json::Write::IfSet),
};
constexpr json::StructDef kEngineState{"struct SyncEngineState", kEngineStateFields};

// The field table points at members of SyncMeta itself, so passing the whole object writes just
// the four listed fields. The rest of SyncMeta goes to columns.
std::string engine_state_text(const SyncMeta& m) {
  json::Writer w;
  json::write_struct(w, &m, kEngineState);
  return w.take();
}

// A record kept as JSON text in a column: none when the text is absent,
// empty, not JSON or not that record.
template <class T, class Read>
std::optional<T> stored_record(const ResultRow& row, int index, Read read) {
  const auto text = column_json_text(row, index);
  // Each way of failing ends in the same empty result, so one damaged record costs its own field
  // and the rest of the load goes on.
  if (!text || text->empty()) return std::nullopt;
  auto v = json::parse_value(*text);
  if (!v) return std::nullopt;
  auto r = read(*v);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The account's columns: state, user, provider, account and last error at
// the positions given.
template <class M>
StoreStatus read_account_columns(const ResultRow& row, M& m, std::array<int, 5> at) {
  // The positions are passed in because the two callers select different columns: read_row uses
  // {0, 1, 3, 4, 15} and load_account_summary uses {0, 1, 2, 3, 4}. Their order is state, user,
  // provider, account, last error.
  auto state = column_optional_text(row, at[0]);
  if (!state) return err(std::move(state).error());
  // Both a NULL and a text that names no known state end as Anonymous, the latter inside
  // parse_account_state.
  m.account_state = *state ? parse_account_state(**state) : AccountState::Anonymous;
  m.user = stored_record<User>(row, at[1], user_from_json);
  auto provider = column_optional_text(row, at[2]);
  if (!provider) return err(std::move(provider).error());
  m.provider = *provider ? std::move(**provider) : std::string();
  m.account = stored_record<AccountCounts>(row, at[3], account_counts_from_json);
  auto last_error = column_optional_text(row, at[4]);
  if (!last_error) return err(std::move(last_error).error());
  m.last_error = std::move(*last_error);
  return Ok{};
}

// The numbers are positions in the SELECT of read_sync_meta, so a column inserted in the middle
// there shifts every later index here. Positions 0, 1, 3, 4 and 15 are taken by the account
// columns.
StoreStatus read_row(const ResultRow& row, SyncMeta& m) {
  BX_TRY(read_account_columns(row, m, {0, 1, 3, 4, 15}));
  auto platform = column_optional_text(row, 2);
  if (!platform) return err(std::move(platform).error());
  m.platform = *platform ? std::move(**platform) : std::string(default_platform());
  auto expires = column_integer(row, 5);
  if (!expires) return err(std::move(expires).error());
  m.access_expires_at = *expires;
  auto replica = column_optional_text(row, 6);
  if (!replica) return err(std::move(replica).error());
  m.replica_id = std::move(*replica);
  auto ack = column_optional_text(row, 7);
  if (!ack) return err(std::move(ack).error());
  m.ack_upload_id = std::move(*ack);
  m.upload = stored_record<Upload>(row, 8, upload_from_json);
  m.snapshot = snapshot_from_text(column_json_text(row, 9));
  auto rejected = column_integer(row, 10);
  if (!rejected) return err(std::move(rejected).error());
  // NULL counts as 0 here, and likewise for resync and server_skew_ms below. The expiry and last
  // sync time instead stay absent, because for them 0 would be a real time.
  m.rejected = rejected->value_or(0);
  auto resync = column_integer(row, 11);
  if (!resync) return err(std::move(resync).error());
  m.resync = resync->value_or(0) != 0;
  // An unreadable list of parked rows is the same as an empty one, since the field itself is not
  // optional.
  m.parked = stored_record<std::vector<ParkedRow>>(row, 12, parked_rows_from_json).value_or(std::vector<ParkedRow>{});
  m.import = stored_record<ImportJob>(row, 13, import_job_from_json);
  auto last_sync = column_integer(row, 14);
  if (!last_sync) return err(std::move(last_sync).error());
  m.last_sync_at = *last_sync;
  auto skew = column_integer(row, 16);
  if (!skew) return err(std::move(skew).error());
  m.server_skew_ms = skew->value_or(0);
  return Ok{};
}

// Fills in what it can and reports nothing: a member that is missing or of the wrong type leaves
// its field as it was, and a value that is not an object leaves all four.
void read_engine_state(const json::Value& v, SyncMeta& m) {
  if (!v.is_object()) return;
  if (const json::Value* older = v.find("older"); older && older->is_object()) {
    if (auto t = older_tier_from_json(*older)) m.older = std::move(*t);
  }
  if (const json::Value* history = v.find("history"); history && history->is_object()) {
    // The history is taken whole or not at all. It is built aside and moved in at the end, so
    // {"a":"1","b":2} stops at b and leaves m.history untouched instead of holding only a.
    SortedTexts h;
    bool all_texts = true;
    for (const json::Member& e : history->as_object()) {
      if (!e.value.is_string()) {
        all_texts = false;
        break;
      }
      h.insert_or_assign(e.key, e.value.as_string());
    }
    if (all_texts) m.history = std::move(h);
  }
  if (const json::Value* u = v.find("upgrade_required"); u && u->is_bool()) m.upgrade_required = u->as_bool();
  if (const json::Value* t = v.find("pending_join_token"); t && t->is_string()) m.pending_join_token = t->as_string();
}

// Positions of the columns the sharing step added; -1 in a store from before
// it, where they read as NULL.
struct StreamColumns {
  int access_epoch = -1;
  int format_epoch = -1;
  int role = -1;
  int shared = -1;
  int last_synced_at = -1;

  // Columns are found by name because the rows come from SELECT * on stores of different versions.
  // In the storage-9 layout issued_at sits at 3, so access_epoch is found at 4 and last_synced_at
  // at 8.
  explicit StreamColumns(const ResultRow& row) {
    for (int i = 0; i < row.column_count(); ++i) {
      const std::string_view name = row.column_name(i);
      if (name == "access_epoch") access_epoch = i;
      else if (name == "format_epoch") format_epoch = i;
      else if (name == "role") role = i;
      else if (name == "shared") shared = i;
      else if (name == "last_synced_at") last_synced_at = i;
    }
  }
};

// Turns the -1 of a column the store does not have into an absent value, so read_stream need not
// know which version it reads.
StoreResult<std::optional<std::string>> optional_text_at(const ResultRow& row, int index) {
  if (index < 0) return std::optional<std::string>();
  return column_optional_text(row, index);
}

// The integer counterpart of optional_text_at, with the same rule for -1.
StoreResult<std::optional<int64_t>> integer_at(const ResultRow& row, int index) {
  if (index < 0) return std::optional<int64_t>();
  return column_integer(row, index);
}

// Spreads one row over the maps of m, adding an entry only where the column has a value. A row
// with cursor 5 and everything else NULL gives one entry in cursors and none elsewhere. The first
// three columns are read by fixed position, as they are the same in stores from before the sharing
// step.
StoreStatus read_stream(const ResultRow& row, const StreamColumns& cols, SyncMeta& m) {
  auto id = column_text(row, 0);
  if (!id) return err(std::move(id).error());
  auto cursor = column_integer(row, 1);
  if (!cursor) return err(std::move(cursor).error());
  if (*cursor) m.cursors.insert_or_assign(*id, **cursor);
  auto acked = column_integer(row, 2);
  if (!acked) return err(std::move(acked).error());
  if (*acked) m.acked.insert_or_assign(*id, **acked);
  auto epoch = optional_text_at(row, cols.access_epoch);
  if (!epoch) return err(std::move(epoch).error());
  auto role_text = optional_text_at(row, cols.role);
  if (!role_text) return err(std::move(role_text).error());
  // A role text that parse_member_role does not know is treated like no role, not as an error.
  const auto role = *role_text ? parse_member_role(**role_text) : std::nullopt;
  // A stream counts as known only with both an access epoch and a readable role. Without them its
  // cursor, acked and sync time are still kept, but m.streams gets no entry.
  if (*epoch && role) {
    auto format = optional_text_at(row, cols.format_epoch);
    if (!format) return err(std::move(format).error());
    auto shared = integer_at(row, cols.shared);
    if (!shared) return err(std::move(shared).error());
    // The id is copied, both as key and into the stream, because it is needed again for the sync
    // time below.
    m.streams.insert_or_assign(
        *id, SyncStream{*id, std::move(*epoch), std::move(*format), shared->value_or(0) != 0, *role});
  }
  auto synced = integer_at(row, cols.last_synced_at);
  if (!synced) return err(std::move(synced).error());
  if (*synced) m.last_synced_at.insert_or_assign(*id, **synced);
  return Ok{};
}

// True when the query gives a row.
StoreResult<bool> has_row(Connection& c, std::string_view sql) {
  // The rows are not looked at; the first step of the query already tells whether there is one.
  auto q = c.query(sql);
  if (!q) return err(std::move(q).error());
  return q->next();
}

}  // namespace

// The value is used as an index without a range check, so it must be one of the states named in
// kStateNames.
std::string_view account_state_name(AccountState s) { return kStateNames[size_t(s)]; }

// The match is exact, including case. An unknown text, perhaps a state written by a newer build,
// becomes Anonymous.
AccountState parse_account_state(std::string_view text) {
  for (size_t i = 0; i < std::size(kStateNames); ++i)
    if (kStateNames[i] == text) return AccountState(i);
  return AccountState::Anonymous;
}

// The same text as the DEFAULT of the platform column, so a row never written to and one written
// with an empty platform read alike.
std::string_view default_platform() { return "unknown"; }

SyncMeta default_sync_meta() { return SyncMeta{}; }

// Inserts only the version and store id and leaves the other columns to their defaults. The fixed
// id 1 makes a second insert collide with the first, and OR IGNORE then keeps the existing row,
// version included.
Statement create_sync_meta(int64_t storage_version, std::string db_uuid) {
  return {"INSERT OR IGNORE INTO sync_meta (id, storage_version, db_uuid) VALUES (1, ?, ?)",
          {SqlValue::integer(storage_version), SqlValue::text(std::move(db_uuid))}};
}

// The statements belong in one transaction and in this order, because the streams are deleted and
// then inserted again. The 17 parameters of the UPDATE follow its placeholders one by one, so a
// new column needs its value at the matching place, and a matching change in read_row. The stream
// inserts name columns of the sharing step, so the store must already be at storage 8 or later.
std::vector<Statement> write_sync_meta(const SyncMeta& m) {
  std::vector<Statement> out;
  out.push_back(
      {"UPDATE sync_meta SET account_state = ?, user = ?, platform = ?, provider = ?, account = ?, "
       "access_expires_at = ?, replica_id = ?, ack_upload_id = ?, upload = ?, snapshot = ?, rejected = ?, "
       "resync = ?, parked = ?, import = ?, last_sync_at = ?, last_error = ?, server_skew_ms = ? WHERE id = 1",
       {
           SqlValue::text(std::string(account_state_name(m.account_state))),
           record_or_null(m.user),
           SqlValue::text(m.platform.empty() ? std::string(default_platform()) : m.platform),
           SqlValue::text(m.provider),
           record_or_null(m.account),
           int_or_null(m.access_expires_at),
           text_or_null(m.replica_id),
           text_or_null(m.ack_upload_id),
           record_or_null(m.upload),
           record_or_null(m.snapshot),
           SqlValue::integer(m.rejected),
           SqlValue::integer(m.resync ? 1 : 0),
           SqlValue::text(parked_rows_text(m.parked)),
           record_or_null(m.import),
           int_or_null(m.last_sync_at),
           text_or_null(m.last_error),
           SqlValue::integer(m.server_skew_ms),
       }});
  // OR REPLACE covers both the first write and later ones, since key is the primary key of device.
  out.push_back({"INSERT OR REPLACE INTO device (key, value) VALUES ('sync.engine', ?)",
                 {SqlValue::text(engine_state_text(m))}});
  // Replacing all rows is what removes a stream that is no longer in any of the maps; inserts
  // alone would leave it behind.
  out.push_back({"DELETE FROM sync_streams", {}});

  // A stream may be in some of the four maps and not in others, so the rows are made from the
  // union of their ids. With a and b in cursors, and b and c in streams, three rows result;
  // inserting b twice would break the primary key. The views borrow the keys of m, which does not
  // change while they are in use.
  std::set<std::string_view> ids;
  for (const auto& [id, v] : m.cursors) ids.insert(id);
  for (const auto& [id, v] : m.acked) ids.insert(id);
  for (const auto& [id, v] : m.streams) ids.insert(id);
  for (const auto& [id, v] : m.last_synced_at) ids.insert(id);
  // A missing entry is written as NULL, not 0, so that read_stream leaves it out of the map again.
  auto int_of = [](const StreamMap<int64_t>& map, std::string_view id) {
    const auto it = map.find(id);
    return it == map.end() ? SqlValue::null() : SqlValue::integer(it->second);
  };
  for (std::string_view id : ids) {
    const auto s = m.streams.find(id);
    // Null when the id is known only from the cursor, acked or sync-time maps. Role and epochs are
    // then NULL, which is what makes read_stream skip the stream entry, while shared becomes 0
    // because its column is NOT NULL.
    const SyncStream* stream = s == m.streams.end() ? nullptr : &s->second;
    out.push_back({"INSERT INTO sync_streams (stream_id, cursor, acked, access_epoch, format_epoch, role, shared, "
                   "last_synced_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   {
                       SqlValue::text(std::string(id)),
                       int_of(m.cursors, id),
                       int_of(m.acked, id),
                       stream ? text_or_null(stream->access_epoch) : SqlValue::null(),
                       stream ? text_or_null(stream->format_epoch) : SqlValue::null(),
                       stream ? SqlValue::text(std::string(member_role_name(stream->role))) : SqlValue::null(),
                       SqlValue::integer(stream && stream->shared ? 1 : 0),
                       int_of(m.last_synced_at, id),
                   }});
  }
  return out;
}

namespace {

// Reads the three places one after the other into the same object. It expects its caller to hold a
// read transaction.
StoreResult<SyncMeta> read_sync_meta(Connection& c) {
  SyncMeta m;
  {
    auto q = c.query(
        "SELECT account_state, user, platform, provider, account, access_expires_at, replica_id, ack_upload_id, "
        "upload, snapshot, rejected, resync, parked, import, last_sync_at, last_error, server_skew_ms FROM "
        "sync_meta WHERE id = 1");
    if (!q) return err(std::move(q).error());
    auto more = q->next();
    if (!more) return err(std::move(more).error());
    // Without the row the result is all defaults, and neither the device value nor the streams are
    // looked at.
    if (!*more) return m;
    BX_TRY(read_row(q->row(), m));
  }

  auto engine = get_device_value(c, kSyncEngineKey);
  if (!engine) return err(std::move(engine).error());
  if (*engine) read_engine_state(**engine, m);

  // The column positions are worked out from the first row and reused for the others, as they are
  // the same for the whole query. With no rows they are never needed.
  std::optional<StreamColumns> cols;
  BX_TRY(for_each_row(c, "SELECT * FROM sync_streams", {}, [&](const ResultRow& row) {
    if (!cols) cols.emplace(row);
    return read_stream(row, *cols, m);
  }));
  return m;
}

}  // namespace

// One read transaction spans the three queries; without it a write in between could pair the
// account row of one state with the streams of another.
StoreResult<SyncMeta> load_sync_meta(Connection& c) {
  return in_read_transaction(c, [&] { return read_sync_meta(c); });
}

// A cheaper read of the five account columns. It is a single query and so needs no transaction
// around it, and a missing row gives the default summary.
StoreResult<AccountSummary> load_account_summary(Connection& c) {
  AccountSummary a;
  auto q = c.query("SELECT account_state, user, provider, account, last_error FROM sync_meta WHERE id = 1");
  if (!q) return err(std::move(q).error());
  auto more = q->next();
  if (!more) return err(std::move(more).error());
  if (*more) BX_TRY(read_account_columns(q->row(), a, {0, 1, 2, 3, 4}));
  return a;
}

// write_rev goes up in every case, local_rev only with bump_local, and hlc_last changes only when
// a text is given. From write_rev 7 and local_rev 3, a call with false and "" leads to 8 and 3,
// with hlc_last kept. The sums are done in SQL, so the caller need not know the current values.
Statement bump_revisions(bool bump_local, std::string_view hlc_text) {
  if (hlc_text.empty()) {
    if (bump_local) return {"UPDATE sync_meta SET write_rev = write_rev + 1, local_rev = local_rev + 1 WHERE id = 1", {}};
    return {"UPDATE sync_meta SET write_rev = write_rev + 1 WHERE id = 1", {}};
  }
  std::vector<SqlValue> p{SqlValue::text(std::string(hlc_text))};
  if (bump_local)
    return {"UPDATE sync_meta SET write_rev = write_rev + 1, local_rev = local_rev + 1, hlc_last = ? WHERE id = 1",
            std::move(p)};
  return {"UPDATE sync_meta SET write_rev = write_rev + 1, hlc_last = ? WHERE id = 1", std::move(p)};
}

StoreResult<bool> sync_meta_exists(Connection& c) {
  auto table = has_row(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'sync_meta'");
  // Returns early with either the error or the false. The order matters, because selecting from a
  // table that does not exist is an error in SQLite, not an empty result.
  if (!table || !*table) return table;
  return has_row(c, "SELECT id FROM sync_meta WHERE id = 1");
}

// An empty optional means there is no store yet, while an error means the store could not be read,
// so callers can tell a new database from a broken one.
StoreResult<std::optional<StoreHeader>> read_store_header(Connection& c) {
  auto exists = sync_meta_exists(c);
  if (!exists) return err(std::move(exists).error());
  if (!*exists) return std::optional<StoreHeader>();
  auto q = c.query("SELECT storage_version, db_uuid, local_rev, write_rev, hlc_last FROM sync_meta WHERE id = 1");
  if (!q) return err(std::move(q).error());
  auto more = q->next();
  if (!more) return err(std::move(more).error());
  if (!*more) return std::optional<StoreHeader>();
  const ResultRow row = q->row();
  StoreHeader h;
  // The version and the two revisions are read strictly, without the fallback to 0 that read_row
  // uses for its counters.
  auto version = column_strict_integer(row, 0);
  if (!version) return err(std::move(version).error());
  h.storage_version = *version;
  auto uuid = column_text(row, 1);
  if (!uuid) return err(std::move(uuid).error());
  h.db_uuid = std::move(*uuid);
  auto local = column_strict_integer(row, 2);
  if (!local) return err(std::move(local).error());
  h.local_rev = *local;
  auto write = column_strict_integer(row, 3);
  if (!write) return err(std::move(write).error());
  h.write_rev = *write;
  auto hlc = column_optional_text(row, 4);
  if (!hlc) return err(std::move(hlc).error());
  // A NULL is read as the empty text, the same value a new row has by default.
  h.hlc_last = hlc->value_or(std::string());
  return std::optional<StoreHeader>(std::move(h));
}

StoreResult<std::vector<std::string>> load_stream_ids(Connection& c) {
  std::vector<std::string> ids;
  std::optional<StreamColumns> cols;
  BX_TRY(for_each_row(c, "SELECT * FROM sync_streams", {}, [&](const ResultRow& row) -> StoreStatus {
    if (!cols) cols.emplace(row);
    // A fresh SyncMeta for each row lets read_stream decide what counts as a stream: a row without
    // an access epoch or a known role adds no id, even if it has a cursor. The ids come in the
    // order of the rows.
    SyncMeta m;
    BX_TRY(read_stream(row, *cols, m));
    for (const auto& [id, stream] : m.streams) ids.push_back(id);
    return Ok{};
  }));
  return ids;
}

// An id with no row gives false. The id is the primary key, so the callback runs at most once. The
// shared column is named directly, so the store must have had its sharing step.
StoreResult<bool> stream_is_shared(Connection& c, std::string_view list_id) {
  const SqlValue params[] = {SqlValue::text(std::string(list_id))};
  bool shared = false;
  BX_TRY(for_each_row(c, "SELECT shared FROM sync_streams WHERE stream_id = ?1", params,
                      [&](const ResultRow& r) { shared = r.column_int64(0) != 0; }));
  return shared;
}

}  // namespace bx::store
