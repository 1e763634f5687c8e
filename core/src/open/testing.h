// Helpers of the store-opening tests: stores made from the hand-written SQL
// fixtures under BX_TESTDATA/store, the expected layout of a current store,
// and short reads.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "legacy/testing.h"
#include "store/connection.h"
#include "store/test_support.h"

namespace bx::open::testing {

// Runs the fixture files in order on the connection; aborts on any failure.
inline void run_sql_files(store::Connection& c, std::initializer_list<const char*> files) {
  for (const char* f : files) {
    const std::string sql = legacy::testing::read_test_file(std::string("store/") + f);
    char* msg = nullptr;
    if (sqlite3_exec(c.raw(), sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", f, msg ? msg : "?");
      std::abort();
    }
  }
}

// An empty in-memory database; aborts when SQLite cannot make one.
inline store::Connection memory() {
  auto c = store::open_memory_store();
  if (!c) std::abort();
  return std::move(*c);
}

inline void exec(store::Connection& c, const char* sql) {
  if (sqlite3_exec(c.raw(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// Every row as text ("NULL" for NULL), joined by "|".
inline std::string query_text(store::Connection& c, const std::string& sql) {
  return store::testing::rows_text(c, sql, "NULL");
}

// "{table}: {columns in physical order}" per table, then the index names,
// all sorted; SQLite's own tables and indexes left out.
inline std::vector<std::string> layout_of(store::Connection& c) {
  std::vector<std::string> out;
  const std::string tables = query_text(
      c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  size_t start = 0;
  while (start <= tables.size() && !tables.empty()) {
    const size_t end = std::min(tables.find('|', start), tables.size());
    const std::string t = tables.substr(start, end - start);
    std::string cols = query_text(c, "SELECT name FROM pragma_table_info('" + t + "')");
    for (char& ch : cols)
      if (ch == '|') ch = ',';
    out.push_back(t + ": " + cols);
    start = end + 1;
  }
  out.push_back("indexes: " + query_text(c, "SELECT name FROM sqlite_master WHERE type = 'index' "
                                            "AND name NOT LIKE 'sqlite_%' ORDER BY name"));
  return out;
}

// A store at the current storage version (store::kStorageVersion), as the
// schema gives it.
inline const std::vector<std::string> kCurrentLayout = {
    "attachments: id,task_id,name,mime,size,position,deleted_at,fv,extra,content_type,sha256,created_at,state",
    "device: key,value",
    "groups: id,title,position,created_at,deleted_at,fv,extra",
    "home_order: id,kind,position,deleted_at,fv,extra",
    "labels: id,name,color,deleted_at,fv,extra",
    "links: id,task_id,url,title,position,deleted_at,fv,extra",
    "list_members_cache: list_id,user_id,display_name,role,joined_at,access_epoch",
    "list_notification_prefs: id,list_id,access_epoch,mode,deleted_at,fv,extra",
    "list_personal: id,list_id,access_epoch,group_id,position,sort_by,sort_dir,deleted_at,fv,extra",
    "lists: id,title,kind,group_id,position,created_at,deleted_at,fv,extra",
    "note_conflicts: id,entity,entity_id,field,loser,winner,created_at,resolved",
    "oplog: seq,op_id,entity,entity_id,kind,fields,base,hlc,state,tries,error,created_at,delete_event,"
    "hold_until,access_epoch",
    "request_receipts: request_id,result,expires_at",
    "settings: id,value,deleted_at,fv,extra",
    "snapshot_stage: seq,entity_type,entity_id,fields,field_versions",
    "steps: id,task_id,title,is_done,position,deleted_at,fv,extra",
    "sync_meta: id,storage_version,db_uuid,account_state,user,platform,provider,account,"
    "access_expires_at,replica_id,ack_upload_id,upload,snapshot,rejected,resync,parked,import,hlc_last,"
    "server_skew_ms,last_sync_at,last_error,local_rev,write_rev",
    "sync_streams: stream_id,cursor,acked,issued_at,access_epoch,format_epoch,role,shared,last_synced_at",
    "task_labels: id,task_id,label_id,deleted_at,fv,extra,access_epoch",
    "task_personal: id,task_id,access_epoch,is_starred,reminder_at,reminder_tz,reminder_on,deleted_at,fv,"
    "extra",
    "tasks: id,list_id,title,note,is_starred,is_done,completed_at,due_date,reminder_at,reminder_on,"
    "recurrence_rrule,position,source_agent,source_project,created_at,anchor_day,next_id,deleted_at,fv,"
    "extra,assignee_user_id,ask_state,ask_options,ask_answer,ask_answered_at,ask_expires_at",
    "today_entries: id,task_id,local_date,position,added_tz,deleted_at,fv,extra,access_epoch",
    "indexes: attachments_local|attachments_task|links_task|list_members_cache_list|oplog_delete_event|"
    "oplog_row|oplog_state|request_receipts_expiry|steps_task|task_labels_task|task_personal_task|"
    "tasks_list|tasks_list_assignee|today_day",
};

}  // namespace bx::open::testing
