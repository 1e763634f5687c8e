/*
 * Defines the JSON form of the effects: a field table for each alternative that has members,
 * gathered into one union table in the variant's order. write_effect hands the variant to the
 * generic writer, which finds that table through json_def, and effect_name reads the tag straight
 * from the same table. Adding an effect means extending the variant, its field table and the row
 * list together.
 */
#include "protocol/outcome/effect.h"

#include "json/read.h"

namespace bx {

namespace json {
// TodayViewText produces its own JSON, so it has no field table. The specialization has to be
// declared before anything instantiates the writer for this type, which is why it stands ahead of
// the tables.
template <>
struct WriterOf<TodayViewText> {
  static void write(Writer& w, const TodayViewText& t) { t.write(w); }
};
}  // namespace json

namespace {

using json::field;
using json::FieldDef;
using json::StructDef;
using json::Write;
using namespace effect;

constexpr FieldDef kReminderFields[] = {
    field<&Reminder::task_id>("task_id"),
    field<&Reminder::at>("at"),
    field<&Reminder::title>("title"),
};
constexpr StructDef kReminder{"struct Reminder", kReminderFields};

constexpr FieldDef kDueSummaryFields[] = {
    field<&DueSummary::day>("day"),
    field<&DueSummary::due_today>("due_today"),
    field<&DueSummary::overdue>("overdue"),
    field<&DueSummary::total>("total"),
    field<&DueSummary::titles>("titles"),
};
// DueSummary stores no kind of its own, so choosing this variant has nothing to set and returns
// the object unchanged.
constexpr json::VariantDef kNotificationKinds[] = {
    {"due_summary", {"struct variant NotificationKind::DueSummary", kDueSummaryFields}, [](void* out) { return out; }},
};
// With a single kind the index is the constant 0; a second kind would need a stored discriminator
// to choose by.
constexpr json::UnionDef kNotificationKind{"type", "internally tagged enum NotificationKind", kNotificationKinds,
                                           [](const void*) { return size_t(0); }};

// Without a value, body and timeout_ms are still written as null, while wait_ms and headers
// disappear.
constexpr FieldDef kHttp[] = {
    field<&Http::id>("id"),
    field<&Http::method>("method"),
    field<&Http::path>("path"),
    field<&Http::body>("body", Write::Always),
    field<&Http::auth>("auth"),
    field<&Http::timeout_ms>("timeout_ms", Write::Always),
    field<&Http::wait_ms>("wait_ms", Write::IfSet),
    field<&Http::headers>("headers", Write::IfSet),
};
constexpr FieldDef kCancelHttp[] = {field<&CancelHttp::id>("id")};
constexpr FieldDef kSaveSecrets[] = {
    field<&SaveSecrets::refresh>("refresh"),
    field<&SaveSecrets::access>("access"),
};
constexpr FieldDef kOpenBrowser[] = {field<&OpenBrowser::path>("path")};
constexpr FieldDef kOpenSurvey[] = {field<&OpenSurvey::path>("path")};
constexpr FieldDef kOpenUrl[] = {
    field<&OpenUrl::url>("url"),
    field<&OpenUrl::request_id>("request_id"),
};
constexpr FieldDef kReconcileReminders[] = {field<&ReconcileReminders::reminders>("reminders")};
// The member is itself a tagged object, so the result nests two types:
// {"type":"show_notification","kind":{"type":"due_summary",...}}.
constexpr FieldDef kShowNotification[] = {field<&ShowNotification::kind>("kind")};
constexpr FieldDef kUpdateBadge[] = {field<&UpdateBadge::count>("count")};
constexpr FieldDef kSessionEstablished[] = {field<&SessionEstablished::epoch>("epoch")};
constexpr FieldDef kWakeAt[] = {field<&WakeAt::at>("at")};
constexpr FieldDef kWriteWidgetSnapshot[] = {field<&WriteWidgetSnapshot::today>("today")};
constexpr FieldDef kUploadBlob[] = {
    field<&UploadBlob::id>("id"),
    field<&UploadBlob::path>("path"),
};
constexpr FieldDef kRetireLegacyFiles[] = {
    field<&RetireLegacyFiles::writes>("writes"),
    field<&RetireLegacyFiles::renames>("renames"),
};
constexpr FieldDef kUploadFile[] = {
    field<&UploadFile::attachment_id>("attachment_id"),
    field<&UploadFile::path>("path"),
    field<&UploadFile::sha256>("sha256"),
    field<&UploadFile::size>("size"),
    field<&UploadFile::mime>("mime"),
    field<&UploadFile::auth>("auth"),
    field<&UploadFile::list_id>("list_id", Write::IfSet),
    field<&UploadFile::access_epoch>("access_epoch", Write::IfSet),
    field<&UploadFile::url_path>("url_path", Write::IfSet),
};
constexpr FieldDef kDownloadFile[] = {
    field<&DownloadFile::attachment_id>("attachment_id"),
    field<&DownloadFile::sha256>("sha256"),
    field<&DownloadFile::dest_path>("dest_path"),
    field<&DownloadFile::size>("size"),
    field<&DownloadFile::auth>("auth"),
    field<&DownloadFile::list_id>("list_id", Write::IfSet),
    field<&DownloadFile::access_epoch>("access_epoch", Write::IfSet),
    field<&DownloadFile::url_path>("url_path", Write::IfSet),
};
constexpr FieldDef kOpenFile[] = {
    field<&OpenFile::attachment_id>("attachment_id"),
    field<&OpenFile::path>("path"),
    field<&OpenFile::name>("name"),
    field<&OpenFile::mime>("mime"),
};

template <size_t I>
constexpr json::VariantDef row(std::string_view name, StructDef content = {}) {
  return json::alternative<Effect, I>(name, content);
}

// In declared order.
constexpr json::VariantDef kEffectVariants[] = {
    row<0>("http", {"struct variant Effect::Http", kHttp}),
    row<1>("cancel_http", {"struct variant Effect::CancelHttp", kCancelHttp}),
    row<2>("save_secrets", {"struct variant Effect::SaveSecrets", kSaveSecrets}),
    row<3>("clear_secrets"),
    row<4>("open_browser", {"struct variant Effect::OpenBrowser", kOpenBrowser}),
    row<5>("open_survey", {"struct variant Effect::OpenSurvey", kOpenSurvey}),
    row<6>("open_url", {"struct variant Effect::OpenUrl", kOpenUrl}),
    row<7>("reconcile_reminders", {"struct variant Effect::ReconcileReminders", kReconcileReminders}),
    row<8>("show_notification", {"struct variant Effect::ShowNotification", kShowNotification}),
    row<9>("update_badge", {"struct variant Effect::UpdateBadge", kUpdateBadge}),
    row<10>("reload_web_session"),
    row<11>("session_established", {"struct variant Effect::SessionEstablished", kSessionEstablished}),
    row<12>("wake_at", {"struct variant Effect::WakeAt", kWakeAt}),
    row<13>("wipe_local"),
    row<14>("write_widget_snapshot", {"struct variant Effect::WriteWidgetSnapshot", kWriteWidgetSnapshot}),
    row<15>("upload_blob", {"struct variant Effect::UploadBlob", kUploadBlob}),
    row<16>("retire_legacy_files", {"struct variant Effect::RetireLegacyFiles", kRetireLegacyFiles}),
    row<17>("upload_file", {"struct variant Effect::UploadFile", kUploadFile}),
    row<18>("download_file", {"struct variant Effect::DownloadFile", kDownloadFile}),
    row<19>("open_file", {"struct variant Effect::OpenFile", kOpenFile}),
};
// This catches a missing or extra row, but not two rows in the wrong order. Each row's number must
// equal both its position in the table and the alternative's index in Effect.
static_assert(std::size(kEffectVariants) == std::variant_size_v<Effect>);
constexpr json::UnionDef kEffect{"type", "internally tagged enum Effect", kEffectVariants, &json::variant_index<Effect>};

}  // namespace

const StructDef& json_def(Reminder*) { return kReminder; }
// Returns a union rather than a struct table, so that the summary carries its own "type" member.
const json::UnionDef& json_def(DueSummary*) { return kNotificationKind; }

// The variant's index is used directly as the row number: a WakeAt has index 12 and yields
// "wake_at". The effect must hold a value, since a valueless variant has no row.
std::string_view effect_name(const Effect& e) { return kEffectVariants[e.index()].name; }

void write_effect(json::Writer& w, const Effect& e) { json::write(w, e); }

namespace effect {
// Effect is an alias of a std::variant, so argument-dependent lookup searches std and the
// namespace of the alternatives, bx::effect, but not bx, where the alias is declared.
const json::UnionDef& json_def(Effect*) { return kEffect; }
}  // namespace effect

}  // namespace bx
