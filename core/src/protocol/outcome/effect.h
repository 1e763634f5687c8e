// Effect: one thing the JavaScript side must do for the engine (send an HTTP
// request, keep or drop secrets, show a notification, set the badge, wake the
// engine later, move attachment bytes, open a page, file or URL). Effects
// leave the engine in the "effects" list of an outcome, tagged by "type".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/fwd.h"
#include "protocol/outcome/auth.h"
#include "protocol/outcome/string_lists.h"
#include "protocol/reply/today_view.h"

namespace bx {

// A reminder the host schedules.
struct Reminder {
  std::string task_id;
  std::string at;  // the task's reminder time text
  std::string title;
  bool operator==(const Reminder&) const = default;
};

// The notification to show; one kind: the daily due summary, written as
// {"type":"due_summary",...}.
struct DueSummary {
  std::string day;
  uint32_t due_today = 0;
  uint32_t overdue = 0;
  uint32_t total = 0;
  std::vector<std::string> titles;
  bool operator==(const DueSummary&) const = default;
};

namespace effect {

struct Http {
  std::string id;  // "net-{n}"
  std::string method;
  std::string path;  // relative to the service's web origin
  std::optional<std::string> body;
  Auth auth;
  std::optional<uint64_t> timeout_ms;
  std::optional<uint64_t> wait_ms;   // left out when absent
  std::vector<StringPair> headers;   // left out when empty
  bool operator==(const Http&) const = default;
};
struct CancelHttp { std::string id; bool operator==(const CancelHttp&) const = default; };
struct SaveSecrets {
  std::string refresh;
  std::string access;
  bool operator==(const SaveSecrets&) const = default;
};
struct ClearSecrets { bool operator==(const ClearSecrets&) const = default; };
struct OpenBrowser { std::string path; bool operator==(const OpenBrowser&) const = default; };
struct OpenSurvey { std::string path; bool operator==(const OpenSurvey&) const = default; };
struct OpenUrl {
  std::string url;
  std::string request_id;
  bool operator==(const OpenUrl&) const = default;
};
struct ReconcileReminders {
  std::vector<Reminder> reminders;
  bool operator==(const ReconcileReminders&) const = default;
};
struct ShowNotification { DueSummary kind; bool operator==(const ShowNotification&) const = default; };
struct UpdateBadge { uint32_t count = 0; bool operator==(const UpdateBadge&) const = default; };
struct ReloadWebSession { bool operator==(const ReloadWebSession&) const = default; };
struct SessionEstablished { uint32_t epoch = 0; bool operator==(const SessionEstablished&) const = default; };
struct WakeAt { int64_t at = 0; bool operator==(const WakeAt&) const = default; };
struct WipeLocal { bool operator==(const WipeLocal&) const = default; };
struct WriteWidgetSnapshot { TodayViewText today; bool operator==(const WriteWidgetSnapshot&) const = default; };
struct UploadBlob {
  std::string id;
  std::string path;
  bool operator==(const UploadBlob&) const = default;
};
struct RetireLegacyFiles {
  std::vector<StringPair> writes;
  std::vector<StringPair> renames;
  bool operator==(const RetireLegacyFiles&) const = default;
};
struct UploadFile {
  std::string attachment_id;
  std::string path;
  std::string sha256;
  uint32_t size = 0;
  std::string mime;
  Auth auth;
  std::optional<std::string> list_id;       // the three are left out when absent
  std::optional<std::string> access_epoch;
  std::optional<std::string> url_path;
  bool operator==(const UploadFile&) const = default;
};
struct DownloadFile {
  std::string attachment_id;
  std::string sha256;
  std::string dest_path;
  uint32_t size = 0;
  Auth auth;
  std::optional<std::string> list_id;
  std::optional<std::string> access_epoch;
  std::optional<std::string> url_path;
  bool operator==(const DownloadFile&) const = default;
};
struct OpenFile {
  std::string attachment_id;
  std::string path;
  std::string name;
  std::string mime;
  bool operator==(const OpenFile&) const = default;
};

}  // namespace effect

// In declared order.
using Effect = std::variant<effect::Http, effect::CancelHttp, effect::SaveSecrets, effect::ClearSecrets,
                            effect::OpenBrowser, effect::OpenSurvey, effect::OpenUrl,
                            effect::ReconcileReminders, effect::ShowNotification, effect::UpdateBadge,
                            effect::ReloadWebSession, effect::SessionEstablished, effect::WakeAt,
                            effect::WipeLocal, effect::WriteWidgetSnapshot, effect::UploadBlob,
                            effect::RetireLegacyFiles, effect::UploadFile, effect::DownloadFile,
                            effect::OpenFile>;

const json::StructDef& json_def(Reminder*);
const json::UnionDef& json_def(DueSummary*);

// The effect's "type" text.
std::string_view effect_name(const Effect& e);

// {"type":...} followed by the variant's members; "http" leaves out "wait_ms"
// when absent and "headers" when empty, the file transfers their list id,
// access epoch and URL path when absent.
void write_effect(json::Writer& w, const Effect& e);

}  // namespace bx

namespace bx::effect {

// Declared beside the alternatives, where argument-dependent lookup finds it.
const json::UnionDef& json_def(Effect*);

}  // namespace bx::effect
