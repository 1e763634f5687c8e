// ScreenSnapshot: everything a screen needs, read from the store once per
// store state and local day, put in the sidebar's orders, with every live
// task that shows (read/task_rows.h) turned into a TaskRow. The view
// builders only read it; it owns everything it holds (its task rows share
// their lists' texts with it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/model/member_item.h"
#include "protocol/sharing/sharing_enums.h"
#include "read/query_context.h"
#include "read/settings.h"
#include "read/shared_text.h"
#include "read/task_row.h"
#include "read/task_slots.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/key_values.h"
#include "store/members_cache.h"
#include "store/sync_meta.h"

namespace bx::read {

// A list's kind: "inbox", "decisions", or anything else (a user list).
enum class SnapListKind : uint8_t { User, Inbox, Decisions };

struct SnapList {
  std::string id;
  std::string title;
  // The id and title again, as every task row of the list refers to them.
  SharedText row_id;
  SharedText row_title;
  SnapListKind kind = SnapListKind::User;
  std::optional<std::string> group_id;  // a live group's id; never for the inbox
  std::optional<std::string> theme;
  std::vector<store::ListMember> members;  // joined time, then user id
  std::optional<std::string> sort_by;      // from the user's list_personal row only
  std::optional<std::string> sort_dir;
  std::optional<int64_t> last_synced_at;   // ms
  bool shared = false;
  std::optional<MemberRole> role;          // from the list's sync stream
  std::optional<std::string> position;     // the effective sidebar position
};

struct SnapGroup {
  std::string id;
  std::string title;
  std::vector<std::string> list_ids;  // in list position order
  bool collapsed = false;
};

struct SnapLabel {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::string sort_name;  // the lower-cased name
};

struct HomeEntry {
  enum class Kind : uint8_t { Group, List };
  Kind kind = Kind::Group;
  std::string id;
};

// The user's own fields over shared lists and their tasks.
struct ListPersonal {
  std::optional<std::string> group_id;
  std::optional<std::string> position;
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_dir;
};
struct TaskPersonal {
  std::optional<bool> is_starred;
  std::optional<bool> reminder_on;
  std::optional<std::string> reminder_at;
};

struct PersonalOverlays {
  std::optional<std::string> user_id;  // the signed-in user
  store::StreamMap<store::SyncStream> streams;
  store::MembersByList members;
  std::unordered_map<std::string, ListPersonal> lists;  // by list id
  std::unordered_map<std::string, TaskPersonal> tasks;  // by task id
};

// Where each view finds its candidate rows without walking every task: row
// indexes in snapshot order. Membership is still decided by the view rules.
struct RowIndex {
  std::vector<uint32_t> today;    // in_today
  std::vector<uint32_t> starred;
  std::vector<uint32_t> planned;  // with a due bucket
  std::vector<uint32_t> done;
  std::vector<uint32_t> assigned;  // with an assignee
  std::unordered_map<std::string, std::vector<uint32_t>> by_list;
  std::unordered_map<std::string, std::vector<uint32_t>> by_label;
  std::unordered_map<std::string, uint32_t> lists;  // list id -> its first record
  uint32_t suggestion_count = 0;
  // Open rows per smart key (by kSmartKeys), per list id and per label id,
  // by the views' membership rules: the sidebar counts.
  std::array<uint32_t, 6> open_smart{};
  std::unordered_map<std::string, uint32_t> open_by_list;
  std::unordered_map<std::string, uint32_t> open_by_label;
  uint32_t done_count = 0;  // the rows done, which a snapshot without rows counts too
};

// The smart keys the sidebar counts, in the order of RowIndex::open_smart.
inline constexpr std::string_view kSmartKeys[] = {"today", "important", "planned", "assigned", "all", "inbox"};

// The lower-cased texts a search compares, per task row: made by the first
// search of a snapshot and kept with it (see read/search_view.h).
struct SearchTexts {
  std::string title;
  std::string note;
  std::vector<std::string> steps;   // in step order
  std::vector<std::string> labels;  // "#" and the name, per label name
};
struct LazySearchTexts {
  std::once_flag once;
  std::vector<SearchTexts> rows;
};

struct ScreenSnapshot {
  SyncedSettings synced;
  DeviceSettings device;
  std::string today;
  std::string inbox_id;  // empty when there is no inbox
  std::vector<SnapGroup> groups;       // store order
  std::vector<HomeEntry> home;         // home order
  std::vector<SnapList> lists;         // store order
  std::vector<SnapLabel> labels;       // label order
  TaskSlots tasks;                     // task position order, each with its place
  std::optional<std::string> user_id;  // absent when signed out
  bool any_list_shared = false;
  store::SyncMeta meta;
  RowIndex index;
  std::shared_ptr<LazySearchTexts> search_texts = std::make_shared<LazySearchTexts>();
};

// The live Today entries by task, kept beside a snapshot: the table has no
// index by task, so a task's plan is taken from here rather than read again.
struct TodayMarks {
  struct Mark {
    std::string id;  // the entry's
    std::string date;
    std::optional<std::string> position;
  };
  std::unordered_map<std::string, std::vector<Mark>> by_task;
  std::unordered_map<std::string, std::string> task_of;  // entry id -> task id

  void add(std::string task_id, Mark mark);
  void remove(const std::string& entry_id);
};

// What a snapshot was made from beyond its own fields, for keeping it in
// step with later commits (read/snapshot_patch.h).
struct SnapshotSources {
  PersonalOverlays overlays;
  TodayMarks today;
  store::KeyValues settings;
  store::KeyValues device;
};

// Reads the settings, the sync metadata, the overlays, groups, lists, home
// entries and labels, then the task rows; the first store error ends it.
// With `sources`, also hands back what it read them from.
store::StoreResult<ScreenSnapshot> load_screen_snapshot(store::Connection& c, const QueryContext& ctx,
                                                        SnapshotSources* sources = nullptr);
// The same reads but the task rows: a snapshot without tasks, its index
// holding the lists alone. `sources` receives what it was read from.
store::StoreResult<ScreenSnapshot> load_snapshot_surroundings(store::Connection& c, const QueryContext& ctx,
                                                              SnapshotSources& sources);

// Enters task row i into the index and the counts, or takes it out again;
// the lists' index must be in place. Index entries stay ascending.
void index_task_row(ScreenSnapshot& s, uint32_t i, bool add, std::string_view yesterday);
// Counts the row into the sidebar's counts (the open rows per smart key,
// list and label, and the done rows), or out again; the lists' index must
// be in place. The row need not be one of the snapshot's.
void count_task_row(ScreenSnapshot& s, const TaskRow& r, bool add);

// Each live task's share of the sidebar's counts, by task id, kept where
// only the counts are kept rather than the rows: the done count, or, while
// the task is open, its smart keys, list and labels. Held compactly (ids
// in blocks, lists by number, shares in one array indexed once it is
// read whole), as there is one share per task.
class SidebarCounts {
 public:
  // While reading every task: counts the row in as count_task_row does
  // and keeps its share; ids must not repeat. The shares are indexed by id
  // when they are first looked up, which a view never does. The open
  // counts per list are kept by list number until finish_read puts them in
  // the snapshot, which must come before a view reads it.
  void add_read(ScreenSnapshot& s, const TaskRow& r);
  void finish_read(ScreenSnapshot& s);
  // Counts the row in and keeps its share, in place of one kept for its id.
  void add(ScreenSnapshot& s, const TaskRow& r);
  // Counts the task's kept share out again and forgets it; nothing when
  // none is kept.
  void remove(ScreenSnapshot& s, std::string_view task_id);
  size_t size() const { return shares_.size() - free_slots_.size(); }

 private:
  struct Share {
    std::string_view id;  // in blocks_; empty for a free slot
    std::vector<std::string> label_ids;
    uint32_t list = 0;  // in lists_
    uint8_t smart = 0;  // bit k for kSmartKeys[k]
    bool done = false;
  };
  Share share_of(ScreenSnapshot& s, const TaskRow& r);
  uint32_t list_number(const SharedText& list_id);
  void count(ScreenSnapshot& s, const Share& share, bool add);
  std::string_view keep_id(std::string_view id);
  void index();

  std::vector<Share> shares_;
  bool indexed_ = false;
  std::vector<uint32_t> free_slots_;
  std::unordered_map<std::string_view, uint32_t> slots_;  // task id -> its share
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  size_t free_size_ = 0;
  std::vector<std::string> lists_;
  std::unordered_map<std::string, uint32_t> list_numbers_;
  // A list's number by the address of the text its rows share, tried
  // before the text is hashed; the text is compared, as an address may be
  // another text's by then.
  std::unordered_map<const std::string*, uint32_t> list_at_;
  std::vector<uint32_t> read_open_;  // by list number, until finish_read
};

store::StoreResult<PersonalOverlays> load_personal_overlays(store::Connection& c, const store::SyncMeta& meta);
// Reads the user's own rows of these tasks again.
store::StoreStatus reload_task_personal(store::Connection& c, PersonalOverlays& o, std::span<const std::string> task_ids);

// The list's sidebar position: its list_personal row's, else its own.
std::optional<std::string> position_of(const PersonalOverlays& o, const std::string& list_id,
                                       const std::optional<std::string>& own_position);
// The list has a sync stream or a list_personal row.
bool list_has_overlay(const PersonalOverlays& o, const std::string& list_id);
const std::string* member_display_name(const PersonalOverlays& o, const std::string& list_id,
                                       std::string_view user_id);

// Every inbox list first (store order); then, along the home entries, a
// list entry's list or a group's lists; then every list not yet taken, in
// store order. Each list once.
std::vector<const SnapList*> lists_in_sidebar_order(const ScreenSnapshot& s);

// The members as view models show them.
std::vector<MemberItem> clone_members(const std::vector<store::ListMember>& members);

// The first record with the id, or null.
const SnapList* find_list(const ScreenSnapshot& s, std::string_view id);
const SnapLabel* find_label(const ScreenSnapshot& s, std::string_view id);

}  // namespace bx::read
