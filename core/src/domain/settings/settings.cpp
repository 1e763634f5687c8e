/*
 * Turns the setting commands into a DomainOutcome: each handler checks its input against constant
 * tables, reads the stored state where it needs it, and adds the values to write and the views to
 * refresh. Flags and list sorts that sync also pass through write_settings_rows, which adds an op
 * for the server. That function relies on a record kept as a device value, which maps each synced
 * name to its entity id and version. Device preferences, recent searches and the plan prompt stay
 * on the device and add no op.
 */
#include "domain/settings/settings.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "command/command.h"
#include "domain/rows.h"
#include "domain/text.h"
#include "json/scanner.h"
#include "quick/text/words.h"
#include "store/device_keys.h"
#include "store/key_values.h"
#include "store/oplog.h"
#include "store/rows.h"
#include "store/sync_settings.h"

namespace bx::domain {

namespace {

constexpr std::string_view kRecentSearches = store::device_key("recent_searches");
constexpr size_t kRecentSearchesMax = 10;

// What a flag of set_setting becomes on the server.
enum class Travel : uint8_t { Itself, SmartLists, Stays };
struct FlagRow {
  std::string_view name;
  Travel travel;
};
// A name outside this table is refused by set_setting. Itself syncs the flag under its own name,
// SmartLists folds it into one shared value, and Stays writes the local setting only.
constexpr FlagRow kFlags[] = {
    {"add_to_top", Travel::Itself},       {"star_to_top", Travel::Itself},
    {"confirm_delete", Travel::Itself},   {"questions_from_assistants", Travel::Itself},
    {"show_important", Travel::SmartLists}, {"show_planned", Travel::SmartLists},
    {"show_all", Travel::SmartLists},     {"reminders", Travel::Stays},
    {"strip_dates", Travel::Stays},       {"recognize_dates", Travel::Stays},
    {"feedback_shake", Travel::Stays},    {"feedback_screenshot", Travel::Stays},
};

// The members of the synced "smart_lists" value and the flags they mirror.
constexpr std::pair<std::string_view, std::string_view> kSmartLists[] = {
    {"important", "show_important"}, {"planned", "show_planned"}, {"all", "show_all"}};

constexpr std::string_view kSortBy[] = {"due", "today", "title", "created", "completed", "importance"};

// How a device preference reads its value text. The preferences are the
// device values the key table gives to set_device_setting, and one setting.
enum class Accept : uint8_t { Choice, TimeOfDay, Integer, Bool };
struct DeviceRow {
  std::string_view key;
  Accept accept;
  // Read only for Accept::Choice; the other rows leave it empty.
  std::span<const std::string_view> choices;
  bool in_settings = false;  // stored as a setting, not a device value
};
constexpr std::string_view kThemes[] = {"dark", "light", "system"};
constexpr std::string_view kBadges[] = {"off", "today", "overdue_today"};
constexpr std::string_view kWeekStarts[] = {"saturday", "sunday", "monday", "system"};
constexpr std::string_view kDateFormats[] = {"dmy", "mdy", "ymd", "system"};
constexpr std::string_view kTimeFormats[] = {"12h", "24h", "system"};
using store::device_key;
constexpr DeviceRow kDevice[] = {
    {device_key("theme"), Accept::Choice, kThemes},
    {device_key("badge"), Accept::Choice, kBadges},
    {device_key("week_start"), Accept::Choice, kWeekStarts},
    {device_key("date_format"), Accept::Choice, kDateFormats},
    {device_key("time_format"), Accept::Choice, kTimeFormats},
    {device_key("due_summary_time"), Accept::TimeOfDay, {}},
    {device_key("inbox_seen_at"), Accept::Integer, {}},
    {device_key("due_summary"), Accept::Bool, {}},
    {device_key("smart_completed"), Accept::Bool, {}},
    {device_key("plan_day_prompt"), Accept::Bool, {}},
    {device_key("completion_sound"), Accept::Bool, {}},
    {device_key("reminder_prompt_seen"), Accept::Bool, {}},
    {device_key("auto_hide_empty_smart_lists"), Accept::Bool, {}},
    {"import_card_dismissed", Accept::Bool, {}, true},
};

// Each device row is a preference of the key table, and each preference has a row.
consteval bool rows_match_the_preferences() {
  size_t device_rows = 0;
  for (const DeviceRow& r : kDevice) {
    // A row stored as a setting has no place in the device key table, so it is neither looked up
    // nor counted.
    if (r.in_settings) continue;
    ++device_rows;
    const store::DeviceKeyRow* key = store::find_device_key(r.key);
    if (!key || key->owner != store::DeviceKeyOwner::Preference) return false;
  }
  // The loop above proved that each device row is a preference. Equal counts then mean that no
  // preference lacks a row, as long as no key stands twice in kDevice.
  size_t preferences = 0;
  for (const store::DeviceKeyRow& k : store::kDeviceKeys) preferences += k.owner == store::DeviceKeyOwner::Preference;
  return device_rows == preferences;
}
static_assert(rows_match_the_preferences(), "set_device_setting and the device key table disagree");

DomainError bad_setting(std::string_view key) { return DomainError::invalid("setting " + std::string(key)); }

// An optional sign, then digits only, within 64 bits.
std::optional<int64_t> parse_signed_decimal(std::string_view s) {
  // std::from_chars takes a minus but no plus, so the plus is dropped first: "+42" is read as
  // "42".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s == "-") return std::nullopt;
  const size_t digits_from = s.front() == '-' ? 1 : 0;
  if (!std::all_of(s.begin() + std::ptrdiff_t(digits_from), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone are not enough: 9223372036854775808 is one above the 64-bit maximum, so
  // from_chars reports an error and the text is refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The device value of the key as the preference stores it, or none when
// the text is not accepted.
std::optional<json::Value> device_value(const DeviceRow& row, const std::string& text) {
  switch (row.accept) {
    case Accept::Choice:
      // The match is exact, case included: "dark" is accepted, "Dark" is not.
      if (std::find(row.choices.begin(), row.choices.end(), text) == row.choices.end()) return std::nullopt;
      return json::Value(text);
    case Accept::TimeOfDay:
      if (!is_valid_time_of_day(text)) return std::nullopt;
      return json::Value(text);
    case Accept::Integer:
      // The number is stored, not its text, so "+5" and "5" leave the same value.
      if (const auto v = parse_signed_decimal(text)) return json::Value(*v);
      return std::nullopt;
    case Accept::Bool:
      // Only these two words are accepted; "1" or "TRUE" is refused rather than read as false.
      if (text == "true" || text == "false") return json::Value(text == "true");
      return std::nullopt;
  }
  return std::nullopt;
}

// A key that was never written gives a default json::Value instead of an error, so callers test
// for the type they need and treat a missing value like one of the wrong type.
DomainResult<json::Value> device_record(DomainCtx& ctx, std::string_view key) {
  BX_LET(std::optional<json::Value> v, from_store(store::get_device_value(ctx.conn(), key)));
  return v ? std::move(*v) : json::Value();
}

}  // namespace

bool is_valid_time_of_day(std::string_view t) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The length is tested first, which keeps the indexing below within the text. Both parts need
  // two digits, so "09:30" passes and "9:30" does not.
  if (t.size() != 5 || t[2] != ':' || !digit(t[0]) || !digit(t[1]) || !digit(t[3]) || !digit(t[4])) return false;
  // Hours run from 00 to 23 and minutes from 00 to 59, so "24:00" is refused.
  return (t[0] - '0') * 10 + (t[1] - '0') < 24 && (t[3] - '0') * 10 + (t[4] - '0') < 60;
}

// As with device_record, a setting that was never stored comes back as a default json::Value, not
// as an error.
DomainResult<json::Value> read_setting(DomainCtx& ctx, std::string_view name) {
  BX_LET(std::optional<json::Value> stored,
         from_store(store::get_key_value(ctx.conn(), store::KeyValueTable::Settings, name)));
  return stored ? std::move(*stored) : json::Value();
}

// Adds the op that carries one synced setting. A name already in the record becomes a Set on its
// known id; a new name gets an id and becomes a Create. The record is put back whole, not member
// by member, and the callers here make at most one call per command.
Status write_settings_rows(DomainCtx& ctx, DomainOutcome& outcome, std::string_view name, json::Value value) {
  BX_LET(json::Value record, device_record(ctx, store::kSyncSettingsKey));
  if (!record.is_object()) record = json::Value::object();
  store::OpChange op;
  op.entity = "setting";
  if (const json::Value* member = record.find(name)) {
    const json::Value* id = member->find("id");
    op.entity_id = id && id->is_string() ? id->as_string() : std::string();
    // The recorded version goes along as the base of the "value" field. An entry made below holds
    // only an id, so its ops carry no base until a "v" has been recorded.
    if (const json::Value* v = member->find("v"))
      if (const auto version = v->get_i64()) op.base.emplace("value", *version);
    op.fields.set("value", std::move(value));
    op.kind = store::OpKind::Set;
  } else {
    op.entity_id = ctx.ids().new_entity_id();
    // The new id is saved in the same outcome as the Create. Without it, the next change of this
    // setting would find no entry and create a second entity for the same name.
    record.set(name, json::Value(json::Object{{"id", json::Value(op.entity_id)}}));
    outcome.put_device_value(store::kSyncSettingsKey, record);
    // Only the creation names the key; later ops identify the setting by its entity id.
    op.fields.set("key", json::Value(name));
    op.fields.set("value", std::move(value));
    op.kind = store::OpKind::Create;
  }
  outcome.op_changes.push_back(std::move(op));
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::SetSetting& c, DomainOutcome& outcome) {
  const auto flag = std::find_if(std::begin(kFlags), std::end(kFlags), [&](const FlagRow& f) { return f.name == c.key; });
  if (flag == std::end(kFlags)) return err(bad_setting(c.key));
  BX_LET(store::KeyValues settings, from_store(store::read_key_values(ctx.conn(), store::KeyValueTable::Settings)));
  // Repeating the stored value leaves the outcome empty: no write, no op, no view marked. A flag
  // that was never stored differs from false, so setting it to false for the first time is still
  // written.
  if (const json::Value* stored = settings.find(c.key); stored && stored->get_bool() == c.value) return Ok{};
  outcome.put_setting(c.key, json::Value(c.value));
  // The outcome does not feed back into this copy. Without this line the smart_lists value built
  // below would carry the flag's old state.
  settings.set(c.key, json::Value(c.value));
  if (flag->travel == Travel::Itself) {
    BX_TRY(write_settings_rows(ctx, outcome, c.key, json::Value(c.value)));
  } else if (flag->travel == Travel::SmartLists) {
    // The server gets all the smart list flags as one value, so one change resends the others. A
    // flag never stored is left out: with show_all true, show_important missing and show_planned
    // now false, the value is planned false and all true.
    json::Value smart = json::Value::object();
    for (const auto& [member, setting] : kSmartLists)
      if (const json::Value* v = settings.find(setting); v && v->is_bool()) smart.set(member, *v);
    BX_TRY(write_settings_rows(ctx, outcome, "smart_lists", std::move(smart)));
  }
  outcome.mark(ViewKind::Settings);
  outcome.mark(ViewKind::Lists);
  return Ok{};
}

// Replaces the sort of one list: its old entry is dropped and the new one goes to the end. Without
// a sort name the entry is only dropped.
Status set_list_sort(DomainCtx& ctx, DomainOutcome& outcome, std::string_view list_id, std::optional<std::string> by,
                     bool reverse) {
  BX_LET(store::KeyValues settings, from_store(store::read_key_values(ctx.conn(), store::KeyValueTable::Settings)));
  const json::Value* stored = settings.find("sorts");
  const json::Array old = stored && stored->is_array() ? stored->as_array() : json::Array{};
  json::Array sorts;
  for (const json::Value& e : old) {
    const json::Value* id = e.find("list_id");
    if (!(id && id->is_string() && id->as_string() == list_id)) sorts.push_back(e);
  }
  if (by)
    sorts.push_back(json::Value(json::Object{{"list_id", json::Value(list_id)},
                                             {"by", json::Value(*by)},
                                             {"reverse", json::Value(reverse)}}));
  // The comparison depends on order. With entries for A and B, sending B's sort again changes
  // nothing, but sending A's again gives B, A and counts as a change.
  const bool unchanged = sorts.size() == old.size() && std::equal(sorts.begin(), sorts.end(), old.begin(),
                                                                 [](const json::Value& a, const json::Value& b) {
                                                                   return store::json_opt_eq(&a, &b);
                                                                 });
  // Clearing a sort that was never stored also ends here, so it creates no synced setting.
  if (unchanged) return Ok{};
  outcome.put_setting("sorts", json::Value(std::move(sorts)));
  // Locally all sorts share one array, but each list syncs as a setting of its own, "sort/" plus
  // its id. A cleared sort is sent as an empty value under that name, not as a removal of the
  // setting.
  json::Value synced =
      by ? json::Value(json::Object{{"by", json::Value(*by)}, {"reverse", json::Value(reverse)}}) : json::Value();
  BX_TRY(write_settings_rows(ctx, outcome, "sort/" + std::string(list_id), std::move(synced)));
  outcome.mark(ViewKind::Settings);
  outcome.mark(ViewKind::List, std::string(list_id));
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::SetSort& c, DomainOutcome& outcome) {
  std::optional<std::string> by;
  // A missing sort name and an empty one both clear the list's sort, and the reverse flag is then
  // stored nowhere. An unknown name is refused before the store is read.
  if (c.by && !c.by->empty()) {
    if (std::find(std::begin(kSortBy), std::end(kSortBy), *c.by) == std::end(kSortBy))
      return err(DomainError::invalid("sort " + *c.by));
    by = *c.by;
  }
  return set_list_sort(ctx, outcome, c.list_id, std::move(by), c.reverse);
}

// Nothing is read from the store, so sending the current value again still writes it and marks the
// view.
Status handle(DomainCtx&, const cmd::SetDeviceSetting& c, DomainOutcome& outcome) {
  const auto row = std::find_if(std::begin(kDevice), std::end(kDevice), [&](const DeviceRow& r) { return r.key == c.key; });
  if (row == std::end(kDevice)) return err(bad_setting(c.key));
  std::optional<json::Value> value = device_value(*row, c.value);
  // A known key with text it does not accept gives the same error as an unknown key, naming the
  // key and not the text.
  if (!value) return err(bad_setting(c.key));
  outcome.mark(ViewKind::Settings);
  if (row->in_settings) {
    outcome.put_setting(c.key, *value);
  } else {
    outcome.put_device_value(c.key, *value);
  }
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::AddRecentSearch& c, DomainOutcome& outcome) {
  const std::string text = trimmed(c.text);
  // Text that is blank after trimming counts as success but changes nothing and marks no view.
  if (text.empty()) return Ok{};
  BX_LET(const json::Value stored, device_record(ctx, kRecentSearches));
  // Searches are compared in lower case but kept as typed. After "Milk", adding "milk" leaves a
  // single entry, "milk", at the front. Stored entries that are not text are dropped on the way.
  const std::string lower = quick::lower_case(text);
  json::Array list{json::Value(text)};
  if (stored.is_array())
    for (const json::Value& e : stored.as_array())
      if (e.is_string() && quick::lower_case(e.as_string()) != lower) list.push_back(e);
  // The newest entry is first, so the cut removes the oldest: a new search on top of ten others
  // makes eleven, and the last one goes.
  if (list.size() > kRecentSearchesMax) list.resize(kRecentSearchesMax);
  outcome.put_device_value(kRecentSearches, json::Value(std::move(list)));
  outcome.mark(ViewKind::Settings);
  outcome.mark(ViewKind::Search);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::DismissPlanPrompt&, DomainOutcome& outcome) {
  // The day is stored rather than a flag, so each dismissal overwrites the one before and stands
  // for that day alone.
  outcome.put_device_value(store::device_key("plan_prompt_dismissed_day"), json::Value(ctx.clock.today));
  outcome.mark(ViewKind::Today);
  return Ok{};
}

Status handle(DomainCtx&, const cmd::ClearRecentSearches&, DomainOutcome& outcome) {
  // An empty array is stored instead of removing the key; the next search added finds an array
  // with nothing to carry over.
  outcome.put_device_value(kRecentSearches, json::Value::array());
  outcome.mark(ViewKind::Settings);
  outcome.mark(ViewKind::Search);
  return Ok{};
}

}  // namespace bx::domain
