/*
 * Decides which attachment bytes move between this machine and the server, and leaves the moving
 * itself to the host. Opening an attachment either emits an effect to open its blob or queues a
 * download; the pump turns entries that are due into in-flight ones and emits a transfer effect
 * for each. The host's reports then settle the entry, the row's state in the store and the blob
 * file. An in-flight entry keeps the digest it started with, because the row may name other bytes
 * by the time the report comes. Helpers that take the store lock are called only after the
 * caller's own guard has ended.
 */
#include "attachments/transfers.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>

#include "attachments/blob_files.h"
#include "base/checked.h"
#include "changes/scope.h"
#include "command/command.h"
#include "domain/try.h"
#include "json/text.h"
#include "net/http_request.h"
#include "net/queue.h"
#include "store/codec.h"
#include "store/rows.h"
#include "store/sync_meta.h"
#include "store/transaction.h"
#include "sync/service.h"

namespace bx::attachments {

namespace {

using State = AttachmentTransfer::State;
using store::AttachmentState;

DomainError not_found(std::string_view id) { return DomainError::not_found("attachment:" + std::string(id)); }

using domain::from_store;

const AttachmentTransfer* find(const TransferMap& m, std::string_view id) {
  const auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}
bool in_flight(const TransferMap& m, std::string_view id) {
  const AttachmentTransfer* t = find(m, id);
  return t && t->state == State::InFlight;
}
// Queued, or waiting for a retry that is due: may start now.
bool due(const AttachmentTransfer& t, int64_t now) {
  // Entries in flight or failed are never due; a failed one stays put until it is erased or
  // replaced. A retry set for exactly now is due.
  return t.state == State::Queued || (t.state == State::RetryAt && t.at <= now);
}

// A path as the host receives it: bytes that are not UTF-8 replaced.
std::string path_text(const std::string& path) { return json::utf8_lossy(path); }

void emit_open_file(changes::Scope& s, const store::AttachmentRecord& record, const std::string& path) {
  s.outcome.effects.push_back(effect::OpenFile{record.id, path_text(path), record.name, record.content_type});
}

// A record the transfers can serve: its blob path is well formed.
bool servable(const store::AttachmentRecord& r) {
  return store::is_sha256_hex(r.sha256) && r.size <= kMaxAttachmentBytes;
}

}  // namespace

// Doubles from one second up to two minutes: 0 tries give 1,000 ms, 3 give 8,000 and 6 give
// 64,000; 7 would give 128,000 and is cut to 120,000.
int64_t retry_delay_ms(uint8_t tries) {
  // The shift is bounded because the count can reach 255, and shifting a 64-bit value by 64 or
  // more is undefined.
  return std::min<int64_t>(int64_t(1000) << std::min<int>(tries, 8), 120000);
}

// ---- Store faces

Result<std::optional<Auth>, DomainError> Transfers::transfer_auth(changes::Scope& s) {
  // An empty optional means that there is no session to transfer with, which callers treat as a
  // normal case; an error means that the store could not be read.
  if (!net.usable()) return std::optional<Auth>();
  store::AccountState state;
  {
    auto guard = s.store->lock();
    auto summary = from_store(store::load_account_summary(guard.conn()));
    if (!summary) return err(std::move(summary).error());
    state = summary->account_state;
  }
  if (state == store::AccountState::Anonymous || state == store::AccountState::Confirm) return std::optional<Auth>();
  if (net.mode == net::AuthMode::Bearer) return std::optional<Auth>(Auth::bearer(net.tokens->access));
  return std::optional<Auth>(Auth::cookie(net.csrf));
}

Result<std::optional<store::AttachmentRecord>, DomainError> Transfers::load_attachment(changes::Scope& s,
                                                                                         std::string_view id) {
  auto guard = s.store->lock();
  auto row = from_store(store::select_row_by_id(guard.conn(), store::EntityKind::Attachment, id));
  if (!row) return err(std::move(row).error());
  // A deleted row reads as absent, so callers handle deleted and unknown ids the same way.
  if (!*row || (*row)->deleted_at) return std::optional<store::AttachmentRecord>();
  return std::optional<store::AttachmentRecord>(store::read_attachment(**row));
}

// An absent row, or one already in this state, succeeds without a write or a view change. Deletion
// is not checked here, so a transfer that ends after its row was deleted can still record its
// state.
Status Transfers::set_attachment_state(changes::Scope& s, std::string_view id, AttachmentState state) {
  std::optional<std::string> task_id;
  {
    auto guard = s.store->lock();
    auto row = from_store(store::select_row_by_id(guard.conn(), store::EntityKind::Attachment, id));
    if (!row) return err(std::move(row).error());
    if (!*row || store::attachment_state_of(**row) == state) return Ok{};
    store::Row& r = **row;
    r.local.set("state", json::Value(store::attachment_state_name(state)));
    // The state is this machine's own: no operation is logged.
    BX_TRY(from_store(store::commit_statements(guard.conn(), {store::encode_row_upsert(r)})));
    // Read while the row is at hand; the view is pushed after the lock is released and only once
    // the commit has succeeded.
    task_id = store::json_str(r, "task_id");
  }
  if (task_id) changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Task, *task_id));
  return Ok{};
}

// Has three outcomes besides an error. An empty optional means that an id cannot form a path
// segment, so the bytes have no address. A target without fields leaves the host to go by the
// attachment's id. A full target carries list, epoch and path: segments L1 and A1 give
// /v1/lists/L1/attachments/A1/bytes.
Result<std::optional<TransferTarget>, DomainError> Transfers::transfer_upload_path(changes::Scope& s,
                                                                                   std::string_view task_id,
                                                                                   std::string_view attachment_id,
                                                                                   StreamCache* streams) {
  using Target = std::optional<TransferTarget>;
  // Without a list the host addresses the bytes by the attachment's id alone.
  const std::optional<std::string> id_segment = net::path_segment(attachment_id);
  if (!id_segment) return Target();
  auto guard = s.store->lock();
  auto task = from_store(store::select_row_by_id(guard.conn(), store::EntityKind::Task, task_id));
  if (!task) return err(std::move(task).error());
  const auto list_id = *task ? store::json_str(**task, "list_id") : std::nullopt;
  if (!list_id) return Target(TransferTarget{});
  // The stream map is loaded on first need and kept in the caller's cache, so one pump pass reads
  // it at most once however many attachments it visits. Without a cache, a local one serves this
  // call alone.
  StreamCache own;
  if (!streams) streams = &own;
  if (!*streams) {
    auto meta = from_store(store::load_sync_meta(guard.conn()));
    if (!meta) return err(std::move(meta).error());
    *streams = std::move(meta->streams);
  }
  const auto stream = (*streams)->find(*list_id);
  // A list without a stream or an access epoch falls back to addressing by id and is no error.
  if (stream == (*streams)->end() || !stream->second.access_epoch) return Target(TransferTarget{});
  const std::optional<std::string> list_segment = net::path_segment(*list_id);
  if (!list_segment) return Target();
  return Target(TransferTarget{*list_id, stream->second.access_epoch,
                               "/v1/lists/" + *list_segment + "/attachments/" + *id_segment + "/bytes"});
}

// ---- Blob files

bool Transfers::digest_in_flight(std::string_view digest) const {
  // Compares digests and not ids, since two attachments with the same bytes share one blob file.
  for (const TransferMap* m : {&uploads, &downloads})
    for (const auto& [id, t] : *m)
      if (t.state == State::InFlight && t.digest == digest) return true;
  return false;
}

// Drops an in-flight transfer whose row has since come to name other bytes, and returns true so
// that the caller ignores the host's report. For an upload begun under digest A whose row now
// names B, the entry goes, and A's file goes too if nothing else uses it. An absent or deleted row
// returns false, and the caller settles the transfer as usual.
Result<bool, DomainError> Transfers::end_superseded(changes::Scope& s, std::string_view id) {
  auto loaded = load_attachment(s, id);
  if (!loaded) return err(std::move(loaded).error());
  if (!*loaded) return false;
  const std::string& digest = (*loaded)->sha256;
  bool ended = false;
  for (TransferMap* m : {&uploads, &downloads}) {
    const auto it = m->find(id);
    if (it == m->end() || it->second.state != State::InFlight || it->second.digest == digest) continue;
    // Moved out before the erase, because the old digest and size are still needed below.
    const AttachmentTransfer was = std::move(it->second);
    m->erase(it);
    ended = true;
    if (m == &downloads) {
      // What the host wrote under the old digest stays only when it is those
      // bytes; the row's new bytes are fetched afresh.
      if (const auto path = blob_path_for(blob_dir, was.digest); path && !file_matches_sha256(*path, was.digest, was.size)) {
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
      }
      // Only a download is queued again here; pump_uploads makes its own entries from the rows in
      // the local state.
      downloads.emplace(std::string(id), AttachmentTransfer{});
    }
    // Must follow the erase: while the old entry is in flight, digest_in_flight would keep the
    // file.
    BX_TRY(drop_blob_if_unused(s, was.digest));
  }
  return ended;
}

// Removes a blob only when neither an in-flight transfer nor a row in the store names its digest.
// Callers first settle their own entry, which would otherwise count as a use. The store lock is
// held from the query to the removal, so the answer cannot go stale in between.
Status Transfers::drop_blob_if_unused(changes::Scope& s, std::string_view digest) {
  const auto path = blob_path_for(blob_dir, digest);
  if (!path || digest_in_flight(digest)) return Ok{};
  auto guard = s.store->lock();
  auto named = from_store(store::digest_named(guard.conn(), digest));
  if (!named) return err(std::move(named).error());
  std::error_code ignored;
  if (!*named) std::filesystem::remove(*path, ignored);
  return Ok{};
}

// Collects the digests still in use, then removes every other file whose name is a blob name.
// Temporary files and files with other names are left alone.
Status Transfers::sweep_blobs(changes::Scope& s) {
  std::set<std::string, std::less<>> kept;
  {
    auto guard = s.store->lock();
    // The same purge a commit runs, skipped when no tombstone can be old
    // enough.
    auto purge = from_store(guard->tombstones.due_purge(guard.conn(), s.clock.now_ms));
    if (!purge) return err(std::move(purge).error());
    // The purge comes first so that the digests below are read from the store as it leaves it. It
    // also runs when there is no blob folder.
    BX_TRY(from_store(store::commit_statements(guard.conn(), std::move(*purge))));
    if (!blob_dir) return Ok{};
    auto named = from_store(store::named_digests(guard.conn()));
    if (!named) return err(std::move(named).error());
    kept.insert(named->begin(), named->end());
  }
  // A transfer under way may hold a digest that no row names any more; its file must outlast the
  // sweep.
  for (const TransferMap* m : {&uploads, &downloads})
    for (const auto& [id, t] : *m)
      if (t.state == State::InFlight) kept.insert(t.digest);
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(*blob_dir, ec);
  // A folder that cannot be opened, for instance because no copy has made it yet, leaves nothing
  // to sweep.
  if (ec) return Ok{};
  // The error-code forms are used because a plain range loop would throw when reading the folder
  // fails.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (store::is_sha256_hex(name) && !kept.contains(name)) fs::remove(it->path(), ignored);
  }
  return Ok{};
}

Status Transfers::sweep_blobs_once(changes::Scope& s) {
  if (!blob_dir || blobs_swept) return Ok{};
  // Set before the sweep, so a sweep that fails is not repeated by later calls. Without a blob
  // folder the flag stays unset, and the sweep still runs once there is one.
  blobs_swept = true;
  return sweep_blobs(s);
}

// Clears memory only; rows and blob files stay. A host report that arrives afterwards finds no
// entry in flight and changes nothing.
void Transfers::forget_transfers() {
  uploads.clear();
  downloads.clear();
  retry_wake.reset();
}

// ---- Opening and results

Status Transfers::request_download(changes::Scope& s, std::string_view id, bool from_host) {
  // Only queues the download; the pump starts it. With from_host set, a missing session or address
  // ends quietly, while a user's open gets AttachmentUnavailable.
  auto auth = transfer_auth(s);
  if (!auth) return err(std::move(auth).error());
  // No session, or bytes without an address: nothing can fetch them.
  if (!*auth || !net::path_segment(id)) return from_host ? Status(Ok{}) : Status(err(attachment_unavailable()));
  // A download in flight is left to finish. A waiting one is replaced by a fresh entry, so opening
  // again does not sit out the rest of its retry delay.
  auto it = downloads.find(id);
  if (it == downloads.end()) downloads.emplace(std::string(id), AttachmentTransfer{});
  else if (it->second.state != State::InFlight) it->second = AttachmentTransfer{};
  return Ok{};
}

// Serves both a user's open and, with from_host set, the host's report that an open failed. For
// the host, an absent row is no error.
Status Transfers::open_attachment(changes::Scope& s, std::string_view id, bool from_host) {
  auto loaded = load_attachment(s, id);
  if (!loaded) return err(std::move(loaded).error());
  if (!*loaded) return from_host ? Status(Ok{}) : Status(err(not_found(id)));
  const store::AttachmentRecord& record = **loaded;
  auto path = attachment_blob_path(blob_dir, record);
  if (!path) return err(std::move(path).error());
  // Skipped for the host: it has just failed to open this file, so emitting the same effect again
  // could repeat without end.
  if (!from_host && file_matches_sha256(*path, record.sha256, record.size)) {
    emit_open_file(s, record, *path);
    return Ok{};
  }
  switch (record.state) {
    case AttachmentState::Uploaded:
      // The state changes before the session is checked, so the row reads as missing even when the
      // download is then refused.
      BX_TRY(set_attachment_state(s, id, AttachmentState::Missing));
      return request_download(s, id, from_host);
    case AttachmentState::Remote:
    case AttachmentState::Missing: return request_download(s, id, from_host);
    case AttachmentState::Local:
    case AttachmentState::Blocked:
      // With the file gone there is nothing left here to upload, so the only remaining source is a
      // download.
      if (local_file_missing(*path)) {
        BX_TRY(set_attachment_state(s, id, AttachmentState::Missing));
        return request_download(s, id, from_host);
      }
      // The download waits in the queue, since pump_downloads passes over an id whose upload is in
      // flight.
      if (in_flight(uploads, id)) return request_download(s, id, from_host);
      return from_host ? Status(Ok{}) : Status(err(attachment_unavailable()));
  }
  return Ok{};
}

Status Transfers::handle_transfer_failed(changes::Scope& s, std::string_view id, bool retryable, bool quota_exceeded) {
  // A failure of bytes the row no longer names says nothing of its new ones.
  auto superseded = end_superseded(s, id);
  if (!superseded) return err(std::move(superseded).error());
  if (*superseded) return Ok{};
  std::optional<std::string> digest;
  // The digest is copied out now because the branches below replace or erase the entry that holds
  // it.
  for (const TransferMap* m : {&uploads, &downloads})
    if (const AttachmentTransfer* t = find(*m, id); !digest && t && t->state == State::InFlight) digest = t->digest;
  const int64_t now = s.clock.now_ms;
  // The delay uses the count before it is raised: a first failure waits 1,000 ms and stores 1, the
  // next waits 2,000. The count stops at 255, as wrapping to 0 would bring the delay back to one
  // second.
  auto retry = [&](const AttachmentTransfer& t) {
    AttachmentTransfer next;
    next.state = State::RetryAt;
    next.at = sat_add(now, retry_delay_ms(t.tries));
    next.tries = t.tries == 255 ? 255 : uint8_t(t.tries + 1);
    return next;
  };
  bool kick = false;
  if (auto up = uploads.find(id); up != uploads.end() && up->second.state == State::InFlight) {
    if (retryable) {
      up->second = retry(up->second);
      kick = true;
    } else if (quota_exceeded) {
      // Marked failed before the store is written: if that write fails, the entry is no longer in
      // flight and cannot hold up the other uploads.
      up->second = AttachmentTransfer{State::Failed};
      BX_TRY(set_attachment_state(s, id, AttachmentState::Blocked));
      uploads.erase(std::string(id));
    } else {
      // The row stays local and the failed entry stays in the map, which is what keeps
      // pump_uploads from starting it again.
      up->second = AttachmentTransfer{State::Failed};
    }
  }
  if (auto down = downloads.find(id); down != downloads.end() && down->second.state == State::InFlight) {
    if (retryable) {
      down->second = retry(down->second);
      kick = true;
    } else {
      // No failed entry is kept for a download; the row becomes missing, and a later open can
      // queue it anew.
      downloads.erase(down);
      BX_TRY(set_attachment_state(s, id, AttachmentState::Missing));
    }
  }
  if (kick) BX_TRY(sync.kick_sync(s, sync::SyncReason::Explicit));
  // Comes last, when the entry is no longer in flight and so no longer counts as a use of the
  // digest.
  if (digest) BX_TRY(drop_blob_if_unused(s, *digest));
  return Ok{};
}

Status Transfers::handle(changes::Scope& s, const cmd::OpenAttachment& c) { return open_attachment(s, c.id, false); }

Status Transfers::handle(changes::Scope& s, const cmd::FileOpenFailed& c) {
  return open_attachment(s, c.attachment_id, true);
}

Status Transfers::handle(changes::Scope& s, const cmd::FileTransferFailed& c) {
  return handle_transfer_failed(s, c.attachment_id, c.retryable, c.quota_exceeded.value_or(false));
}

Status Transfers::handle(changes::Scope& s, const cmd::RetryAttachmentUpload& c) {
  auto loaded = load_attachment(s, c.id);
  if (!loaded) return err(std::move(loaded).error());
  if (!*loaded) return err(not_found(c.id));
  // Only a blocked row has anything to retry; in other states the command succeeds and changes
  // nothing.
  if ((*loaded)->state != AttachmentState::Blocked) return Ok{};
  BX_TRY(set_attachment_state(s, c.id, AttachmentState::Local));
  // Without an entry, the next pump makes a fresh one, free of any earlier failure or delay.
  uploads.erase(c.id);
  return Ok{};
}

Status Transfers::handle(changes::Scope& s, const cmd::FileUploaded& c) {
  // A repeated report, or one that comes after the transfers were forgotten, has no entry in
  // flight and is ignored.
  if (!in_flight(uploads, c.attachment_id)) return Ok{};
  auto superseded = end_superseded(s, c.attachment_id);
  if (!superseded) return err(std::move(superseded).error());
  if (*superseded) return Ok{};
  // Copied because the entry is erased before the digest is used; the erase has to come first for
  // the blob to count as unused.
  const std::string digest = uploads.at(c.attachment_id).digest;
  BX_TRY(set_attachment_state(s, c.attachment_id, AttachmentState::Uploaded));
  uploads.erase(c.attachment_id);
  return drop_blob_if_unused(s, digest);
}

Status Transfers::handle(changes::Scope& s, const cmd::FileDownloaded& c) {
  if (!in_flight(downloads, c.attachment_id)) return Ok{};
  auto superseded = end_superseded(s, c.attachment_id);
  if (!superseded) return err(std::move(superseded).error());
  if (*superseded) return Ok{};
  const std::string digest = downloads.at(c.attachment_id).digest;
  auto loaded = load_attachment(s, c.attachment_id);
  if (!loaded) return err(std::move(loaded).error());
  // When the row was deleted during the download there is nothing to open; the entry is erased and
  // the blob goes unless something else names it.
  if (*loaded) {
    const store::AttachmentRecord& record = **loaded;
    auto path = attachment_blob_path(blob_dir, record);
    if (!path) return err(std::move(path).error());
    // The host's word is not enough: the file is read and compared before the row is marked
    // uploaded and the open effect is emitted.
    if (!file_matches_sha256(*path, record.sha256, record.size)) {
      // Other bytes never stay under a content address: an upload of
      // another attachment with this digest would send them.
      std::error_code ignored;
      std::filesystem::remove(*path, ignored);
      // The entry is still in flight here, so this sets it to retry after the usual delay.
      return handle_transfer_failed(s, c.attachment_id, true, false);
    }
    BX_TRY(set_attachment_state(s, c.attachment_id, AttachmentState::Uploaded));
    emit_open_file(s, record, *path);
  }
  downloads.erase(c.attachment_id);
  return drop_blob_if_unused(s, digest);
}

// ---- The pump

Status Transfers::pump_downloads(changes::Scope& s, const Auth& auth, StreamCache& streams) {
  // The ids are copied because the loop erases from the map it would otherwise be walking.
  std::vector<std::string> ids;
  for (const auto& [id, t] : downloads) ids.push_back(id);
  for (const std::string& id : ids) {
    // One attachment is never sent and fetched at once; the download keeps its place until the
    // upload ends.
    if (in_flight(uploads, id)) continue;
    auto loaded = load_attachment(s, id);
    if (!loaded) return err(std::move(loaded).error());
    if (!*loaded) {
      // With the row gone, a waiting entry is dropped, but one in flight stays until the host
      // reports on it.
      if (!in_flight(downloads, id)) downloads.erase(id);
      continue;
    }
    const store::AttachmentRecord& record = **loaded;
    AttachmentTransfer& t = downloads.at(id);
    if (!servable(record)) {
      // Nothing can fetch it: it leaves the queue rather than fail every
      // later reply.
      if (t.state == State::InFlight) continue;
      downloads.erase(id);
      BX_TRY(set_attachment_state(s, id, AttachmentState::Missing));
      continue;
    }
    // This has a value: servable has checked the digest, and the pump returns early without a blob
    // folder.
    const std::string path = *blob_path_for(blob_dir, record.sha256);
    if (record.state == AttachmentState::Local || record.state == AttachmentState::Blocked) {
      // While the file exists the download stays queued and does not overwrite bytes that may not
      // have been uploaded. Once it is gone, the row becomes missing and the fetch goes ahead.
      if (!local_file_missing(path)) continue;
      BX_TRY(set_attachment_state(s, id, AttachmentState::Missing));
    }
    if (!due(t, s.clock.now_ms)) continue;
    auto target = transfer_upload_path(s, record.task_id, id, &streams);
    if (!target) return err(std::move(target).error());
    if (!*target) {
      // The bytes have no address: the download is given up.
      downloads.erase(id);
      BX_TRY(set_attachment_state(s, id, AttachmentState::Missing));
      continue;
    }
    // The try count is carried over so that another failure waits longer. Digest and size are
    // taken from the row as it is now, for end_superseded to compare later.
    t = AttachmentTransfer{State::InFlight, record.sha256, 0, t.tries, record.size};
    TransferTarget& to = **target;
    s.outcome.effects.push_back(effect::DownloadFile{id, record.sha256, path_text(path), record.size, auth,
                                                     std::move(to.list_id), std::move(to.access_epoch),
                                                     std::move(to.url_path)});
  }
  return Ok{};
}

// Starts at most one upload per pass, and none while another is in flight. Rows that cannot start
// yet are passed over, so they do not hold up those behind them.
Status Transfers::pump_uploads(changes::Scope& s, const Auth& auth, StreamCache& streams) {
  std::vector<store::AttachmentRecord> local;
  {
    auto guard = s.store->lock();
    auto rows = from_store(store::load_local_attachments(guard.conn()));
    if (!rows) return err(std::move(rows).error());
    local = std::move(*rows);
  }
  // The set holds views into the records' ids, so the vector must not change while the set is in
  // use.
  std::set<std::string_view> local_ids;
  for (const auto& r : local) local_ids.insert(r.id);
  // Drops entries whose row has left the local state. One in flight stays, because the host's
  // report still has to find it.
  std::erase_if(uploads, [&](const auto& e) { return e.second.state != State::InFlight && !local_ids.contains(e.first); });
  for (const auto& [id, t] : uploads)
    if (t.state == State::InFlight) return Ok{};

  for (const store::AttachmentRecord& record : local) {
    if (in_flight(downloads, record.id)) continue;
    auto target = transfer_upload_path(s, record.task_id, record.id, &streams);
    if (!target) return err(std::move(target).error());
    if (!*target) {
      // The bytes have no address: the upload is never started.
      uploads[record.id] = AttachmentTransfer{State::Failed};
      continue;
    }
    if ((*target)->url_path) {
      // The guard ends with this block, before set_attachment_state below takes the lock again.
      auto guard = s.store->lock();
      auto ops = from_store(store::count_live_attachment_ops(guard.conn(), record.id));
      if (!ops) return err(std::move(ops).error());
      // The row itself has not reached the server yet.
      if (*ops > 0) continue;
    }
    // Makes a fresh entry for a row seen for the first time. The reference ends with the erase
    // below, so it is not used after that.
    AttachmentTransfer& t = uploads[record.id];
    if (!due(t, s.clock.now_ms)) continue;
    const auto path = servable(record) ? blob_path_for(blob_dir, record.sha256) : std::nullopt;
    if (!path || local_file_missing(*path)) {
      // No bytes to send: the row becomes missing and leaves the local set.
      uploads.erase(record.id);
      BX_TRY(set_attachment_state(s, record.id, AttachmentState::Missing));
      continue;
    }
    t = AttachmentTransfer{State::InFlight, record.sha256, 0, t.tries, record.size};
    TransferTarget& to = **target;
    s.outcome.effects.push_back(effect::UploadFile{record.id, path_text(*path), record.sha256, record.size,
                                                   record.content_type, auth, std::move(to.list_id),
                                                   std::move(to.access_epoch), std::move(to.url_path)});
    return Ok{};
  }
  return Ok{};
}

// Finds the earliest time at which a waiting retry could start. Uploads are left out while one is
// in flight, since none can start before it ends. With an upload due at 5,000 and a download at
// 9,000 the result is 5,000, or 9,000 while another upload is out. The caller resets the field
// first, because this only ever lowers it.
void Transfers::plan_retry_wake() {
  bool upload_out = false;
  for (const auto& [id, t] : uploads) upload_out |= t.state == State::InFlight;
  auto earliest = [&](const TransferMap& m, const TransferMap& other) {
    for (const auto& [id, t] : m)
      if (t.state == State::RetryAt && !in_flight(other, id) && (!retry_wake || t.at < *retry_wake)) retry_wake = t.at;
  };
  if (!upload_out) earliest(uploads, downloads);
  earliest(downloads, uploads);
}

Status Transfers::pump_attachment_transfers(changes::Scope& s) {
  // Reset before the early returns, so a pass without a folder or a session leaves no stale wake
  // time; its entries stay queued for a later pass.
  retry_wake.reset();
  if (!blob_dir) return Ok{};
  auto auth = transfer_auth(s);
  if (!auth) return err(std::move(auth).error());
  if (!*auth) return Ok{};
  StreamCache streams;
  // Downloads go first, and pump_uploads then passes over an id whose download has just started.
  // Both share one stream cache.
  BX_TRY(pump_downloads(s, **auth, streams));
  BX_TRY(pump_uploads(s, **auth, streams));
  plan_retry_wake();
  return Ok{};
}

}  // namespace bx::attachments
