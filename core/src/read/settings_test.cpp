/*
 * Feeds small JSON objects through the settings loaders and compares the typed result field by
 * field. The cases start from an empty table, which must give the fixed defaults, and go on to
 * tables that mix good values with bad ones. A bad value must cost no more than itself: its
 * neighbours in the same object or array are still read. No database is involved, since map turns
 * the text straight into the key-values a loader takes.
 */
#include "read/settings.h"

#include <gtest/gtest.h>

#include "read/test_store.h"

namespace bx::read {
namespace {

using testing::parse;

store::KeyValues map(std::string_view object) { return store::FieldMap::from_value(parse(object)); }

TEST(SyncedSettings, DefaultsAndWrongTypes) {
  const SyncedSettings none = load_synced_settings({});
  // The cast needs the Flag values to run from 0 to kFlagCount - 1 without gaps. The loop ties the
  // loader to bool_setting_default, so the two cannot drift apart.
  for (size_t i = 0; i < kFlagCount; ++i)
    EXPECT_EQ(none.flags[i], bool_setting_default(flag_name(Flag(i)))) << flag_name(Flag(i));
  EXPECT_FALSE(none.flag(Flag::AddToTop));
  EXPECT_TRUE(none.flag(Flag::StarToTop));

  // A wrong type gives the flag's default, which is not the same as false: the text "false" leaves
  // show_important on, while 1 leaves strip_dates off.
  const SyncedSettings s = load_synced_settings(
      map(R"({"show_important":"false","star_to_top":false,"strip_dates":1,"import_card_dismissed":true})"));
  EXPECT_TRUE(s.flag(Flag::ShowImportant));
  EXPECT_FALSE(s.flag(Flag::StarToTop));
  EXPECT_FALSE(s.flag(Flag::StripDates));
  EXPECT_TRUE(s.import_card_dismissed);
  EXPECT_FALSE(bool_setting_default("unknown"));
}

TEST(SyncedSettings, SortsKeepTheEntriesTheyCanRead) {
  // An unknown sort ("manual"), a list id that is not text, and an element that is no object each
  // drop their entry. A bad "reverse" only falls back to false, so "c" stays.
  const SyncedSettings s = load_synced_settings(map(R"({"sorts":[
      {"list_id":"a","by":"due","reverse":true},
      {"list_id":"b","by":"manual"},
      {"list_id":7,"by":"title"},
      {"list_id":"c","by":"completed","reverse":"yes"},
      {"list_id":"d","by":"completed_at"},
      "x"]})"));
  const std::vector<SortEntry> want = {
      {"a", SortKey::Due, true}, {"c", SortKey::Completed, false}, {"d", SortKey::Completed, false}};
  EXPECT_EQ(s.sorts, want);
  EXPECT_TRUE(load_synced_settings(map(R"({"sorts":{"list_id":"a","by":"due"}})")).sorts.empty());
  EXPECT_EQ(parse_sort_by("Due"), std::nullopt);
  EXPECT_EQ(parse_sort_by("importance"), SortKey::Importance);
}

TEST(DeviceSettings, Defaults) {
  const DeviceSettings d = load_device_settings({});
  EXPECT_EQ(d.theme, Theme::System);
  EXPECT_TRUE(d.plan_day_prompt);
  EXPECT_TRUE(d.completion_sound);
  EXPECT_EQ(d.due_summary_time, "08:00");
  EXPECT_EQ(d.week_start, WeekStart::System);
  EXPECT_FALSE(d.inbox_seen_at);
}

TEST(DeviceSettings, ReadsEachKeyLeniently) {
  // Upper-case "YMD" is no match and falls back to System, the repeated "today" is kept once, and
  // 5000000000 is clamped to the largest uint32_t.
  const DeviceSettings d = load_device_settings(map(R"({
      "theme":"dark","date_format":"YMD","time_format":"24h","week_start":"monday","badge":"overdue_today",
      "onboarding":{"seen":["today","today","keys",7],"tasks_added":5000000000,"sync_dismissed":"true","replay":true},
      "inbox_seen_at":1.9e3,"collapsed":["g1",2,"g2"],"plan_day_prompt":false,"plan_prompt_dismissed_day":"2026-06-10",
      "reminder_prompt_seen":1,"due_summary":true,"completion_sound":false,
      "recent_searches":["1","2",3,"4","5","6","7","8","9","10","11","12"]})"));
  EXPECT_EQ(d.theme, Theme::Dark);
  EXPECT_EQ(d.date_format, DateFormat::System);
  EXPECT_EQ(d.time_format, TimeFormat::H24);
  EXPECT_EQ(d.week_start, WeekStart::Monday);
  EXPECT_EQ(d.badge, Badge::OverdueToday);
  EXPECT_EQ(d.onboarding.seen, (std::vector{OnboardingStep::Today, OnboardingStep::Keys}));
  EXPECT_EQ(d.onboarding.tasks_added, 4294967295u);
  EXPECT_FALSE(d.onboarding.sync_dismissed);
  EXPECT_TRUE(d.onboarding.replay);
  EXPECT_EQ(d.inbox_seen_at, 1900);
  EXPECT_EQ(d.collapsed, (std::vector<std::string>{"g1", "g2"}));
  EXPECT_FALSE(d.plan_day_prompt);
  EXPECT_EQ(d.plan_prompt_dismissed_day, "2026-06-10");
  EXPECT_FALSE(d.reminder_prompt_seen);
  EXPECT_TRUE(d.due_summary);
  EXPECT_FALSE(d.completion_sound);
  // Elements that are not text go before the limit of ten applies: without the 3, eleven texts
  // remain, so "11" is the tenth kept and "12" is cut.
  EXPECT_EQ(d.recent_searches, (std::vector<std::string>{"1", "2", "4", "5", "6", "7", "8", "9", "10", "11"}));

  // The count does not take 3.0, though inbox_seen_at above takes 1.9e3.
  EXPECT_EQ(load_device_settings(map(R"({"onboarding":{"tasks_added":3.0}})")).onboarding.tasks_added, 0u);
  EXPECT_EQ(load_device_settings(map(R"({"onboarding":{"tasks_added":-2}})")).onboarding.tasks_added, 0u);
  EXPECT_EQ(load_device_settings(map(R"({"inbox_seen_at":18446744073709551615})")).inbox_seen_at, INT64_MAX);
}

TEST(DeviceSettings, DueSummaryTime) {
  // Each stored value is raw JSON pasted into the object, so the last case is the number 730 and
  // not a text.
  for (auto [stored, want] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {R"("23:59")", "23:59"}, {R"("00:00")", "00:00"}, {R"("24:00")", "08:00"}, {R"("7:30")", "08:00"},
           {R"("07:60")", "08:00"}, {R"("07-30")", "08:00"}, {"730", "08:00"}})
    EXPECT_EQ(load_device_settings(map(R"({"due_summary_time":)" + std::string(stored) + "}")).due_summary_time,
              want)
        << stored;
}

}  // namespace
}  // namespace bx::read
