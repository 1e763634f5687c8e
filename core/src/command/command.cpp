#include "command/command.h"

#include <array>
#include <string_view>

namespace bx {

namespace {

// Tags only: every variant is read without its fields for now.
constexpr std::string_view kNames[] = {
    "clock",
    "add_task",
    "edit_task",
    "complete_task",
    "set_today",
    "move_task",
    "delete_task",
    "restore_task",
    "duplicate_task",
    "add_step",
    "add_list",
    "batch",
    "set_setting",
    "foreground",
    "background",
    "sync_now",
    "wake",
    "push_wake",
    "secrets_loaded",
    "signed_in",
    "sign_out",
    "delete_account",
    "request_email_code",
    "verify_email_code",
    "start_oauth",
    "finish_oauth",
    "finish_sign_in",
    "exchange_web_session",
    "web_session_loaded",
    "cancel_sign_in",
    "notification_action",
    "permission_changed",
    "rename_list",
    "delete_list",
    "restore_list",
    "duplicate_list",
    "set_list_theme",
    "move_list_to_group",
    "add_group",
    "rename_group",
    "ungroup",
    "set_group_collapsed",
    "move_home_item",
    "reorder_task",
    "reorder_today",
    "set_repeat",
    "clear_source",
    "set_start_date",
    "set_step_done",
    "rename_step",
    "delete_step",
    "move_step",
    "promote_step",
    "add_label",
    "edit_label",
    "delete_label",
    "tag_task",
    "untag_task",
    "add_link",
    "edit_link",
    "delete_link",
    "resolve_note_conflict",
    "set_sort",
    "set_device_setting",
    "dismiss_plan_prompt",
    "add_recent_search",
    "clear_recent_searches",
    "use_mine",
    "send_anyway",
    "copy_dead_to_tasks",
    "discard_dead",
    "redownload",
    "load_older",
    "import_start",
    "import_callback",
    "import_refresh",
    "import_confirm",
    "import_cancel",
    "import_reopen",
    "import_dismiss",
    "load_agents",
    "disconnect_agent",
    "disconnect_all_agents",
    "answer_question",
    "add_attachment",
    "delete_attachment",
    "restore_attachment",
    "open_attachment",
    "retry_attachment_upload",
    "file_uploaded",
    "file_downloaded",
    "file_transfer_failed",
    "file_open_failed",
    "set_task_assignee",
    "set_list_notification_mode",
    "load_list_sharing",
    "create_share_link",
    "limit_share_link",
    "stop_sharing",
    "preview_share_link",
    "join_share_link",
    "set_pending_join_token",
    "change_member_role",
    "remove_member",
    "leave_shared_list",
    "dismiss_share_error",
    "register_push_device",
    "unregister_push_device",
};
constexpr size_t kCount = sizeof kNames / sizeof kNames[0];

template <size_t K>
void* emplace(void* out) {
  static_cast<Command*>(out)->variant = uint16_t(K);
  return out;
}

template <size_t... K>
constexpr std::array<json::VariantDef, kCount> variants(std::index_sequence<K...>) {
  return {json::VariantDef{kNames[K], {}, &emplace<K>}...};
}

constexpr auto kVariants = variants(std::make_index_sequence<kCount>{});
constexpr json::UnionDef kUnion{"type", "internally tagged enum Command", kVariants};

}  // namespace

const json::UnionDef& json_def(Command*) { return kUnion; }

json::ReadResult<Command> read_command(const json::Value& v) { return json::read_as<Command>(v); }

}  // namespace bx
