#include "engine/engine.h"

#include <algorithm>

#include "attachments/blob_files.h"
#include "changes/changed_views.h"

namespace bx::engine {

// The account flows and the sharing service reach the services above them
// through these.
Engine::Engine() {
  account.hooks.cancel_sharing_requests = [this](changes::Scope& s) { sharing.cancel_sharing_requests(s); };
  account.hooks.resume_pending_join = [this](changes::Scope& s) { return sharing.resume_pending_join(s); };
  account.hooks.rearm_import_poll = [this](changes::Scope& s) { return import_poll.rearm_import_poll(s); };
  account.hooks.forget_transfers = [this](changes::Scope&) { transfers.forget_transfers(); };
  account.hooks.local_data_wiped = [this](changes::Scope&) {
    attachments::empty_blob_dir(transfers.blob_dir);
    wake.reminders_sent.reset();
    wake.badge_sent.reset();
  };
  // The kept screen snapshot and the wakes' task and today watches take the
  // sync sessions' commits as they take the data commands': a long download
  // then plans reminders, the widget and the badge after each page without
  // reading the tasks again.
  sync.commit_watch.before = [this](store::Connection& c) {
    snapshots.before_write(c);
    wake.tasks.before_commit(c);
    wake.today.before_commit(c);
  };
  sync.commit_watch.after = [this](store::Connection& c, std::span<const store::RowChange> rows) {
    snapshots.after_write(c, rows);
    wake.tasks.after_commit(c, rows);
    wake.today.after_sync_commit(c, rows);
    ++sync_commits_told;
    if (rows.empty()) return;
    // A page may touch thousands of tasks: their views are named by kind,
    // as the end of a session that brought changes names them.
    for (ViewKey k : changes::changed_views(c, rows)) {
      if (k.kind == ViewKind::List) k = ViewKey::of(ViewKind::AnyList);
      if (k.kind == ViewKind::Label) k = ViewKey::of(ViewKind::AnyLabel);
      if (k.kind == ViewKind::Task) k = ViewKey::of(ViewKind::AnyTask);
      if (std::find(sync_views.begin(), sync_views.end(), k) == sync_views.end()) sync_views.push_back(std::move(k));
    }
  };
  sync.commit_watch.failed = [this] {
    snapshots.clear();
    wake.tasks.commit_failed();
    wake.today.commit_failed();
  };
  // A share-link join ended: the survey hand-off the sign-in deferred for it
  // starts now.
  sharing.join_ended = [this](changes::Scope& s) -> Result<void, DomainError> {
    if (!account.survey_deferred) return Ok{};
    account.survey_deferred = false;
    account.survey_handoff(s, account::SurveyEntry::Join);
    return Ok{};
  };
}

}  // namespace bx::engine
