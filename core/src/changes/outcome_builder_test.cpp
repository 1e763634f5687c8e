/*
 * Checks which views a change marks and in what order. The keys are compared as words written by
 * names(), so an expectation fails on a wrong order as well as on a missing or extra view. The
 * first tests drive an OutcomeBuilder through its push functions; the later ones ask the lookups
 * from setting and device keys to views.
 */
#include "changes/outcome_builder.h"

#include <gtest/gtest.h>

#include "changes/test_support.h"

namespace bx::changes {
namespace {

using testing::names;

TEST(OutcomeBuilder, KeysAreListedOnce) {
  OutcomeBuilder o;
  // Kind and id are compared together: list:a and list:b both stay, while the second list:a and
  // the second home are dropped, so six pushes leave four keys.
  push_changed_view(o, ViewKey::of(ViewKind::List, "a"));
  push_changed_view(o, ViewKey::of(ViewKind::Home));
  push_changed_view(o, ViewKey::of(ViewKind::List, "a"));
  push_changed_view(o, ViewKey::of(ViewKind::List, "b"));
  push_changed_view(o, ViewKey::of(ViewKind::Home));
  push_changed_view(o, ViewKey::of(ViewKind::AnyList));
  EXPECT_EQ(names(o.changed), "list:a home list:b any_list");
}

TEST(OutcomeBuilder, MarkReload) {
  OutcomeBuilder o;
  // Today and lists are pushed first and keep the front; when the reload list brings them again
  // they add nothing, which leaves 16 words.
  mark_reload(o);
  EXPECT_EQ(names(o.changed),
            "today lists home suggestions important planned assigned all completed inbox search "
            "first_run any_list any_label any_task settings");
  EXPECT_TRUE(o.replan_reminders);
  EXPECT_TRUE(o.local_data_changed);
  // The date views are the first 14 of the 16 reload keys; lists and settings follow them.
  EXPECT_EQ(date_views().size(), 14u);
}

TEST(OutcomeBuilder, SettingAndDeviceKeys) {
  EXPECT_EQ(names(views_for_setting_key("sort/abc")),
            "settings today important all inbox any_list any_label assigned");
  EXPECT_EQ(names(views_for_setting_key("star_to_top")),
            "settings today important all inbox any_list any_label planned assigned");
  // This key neither equals "sorts" nor starts with "sort/", so only settings is named.
  EXPECT_EQ(names(views_for_setting_key("sortsx")), "settings");
  EXPECT_EQ(names(views_for_setting_key("show_planned")), "settings home");
  EXPECT_EQ(names(views_for_device_key("sync.engine")), "sync inbox any_list");
  EXPECT_EQ(names(views_for_device_key("week_start")), "settings planned");
  // A device key without a row names no view, while an unknown setting key still names settings.
  EXPECT_EQ(names(views_for_device_key("nothing")), "");
}

// Every device value and the views its write marks, in the order they are
// marked; a value no view shows marks none.
TEST(OutcomeBuilder, EveryDeviceKeyMarksItsViews) {
  const std::pair<const char*, const char*> kCases[] = {
      {"theme", "settings"},
      {"badge", "settings"},
      {"date_format", "settings"},
      {"time_format", "settings"},
      {"due_summary", "settings"},
      {"completion_sound", "settings"},
      {"due_summary_time", "settings"},
      {"reminder_prompt_seen", "settings"},
      {"collapsed", "home"},
      {"week_start", "settings planned"},
      {"onboarding", "first_run settings"},
      {"sync.engine", "sync inbox any_list"},
      {"inbox_seen_at", "inbox any_list"},
      {"recent_searches", "settings search"},
      {"smart_completed", "settings home"},
      {"auto_hide_empty_smart_lists", "settings home"},
      {"plan_day_prompt", "settings today"},
      {"plan_prompt_dismissed_day", "today"},
      {"sync.settings", ""},
      {"due_summary_sent_day", ""},
      {"import", ""},
      {"import_cancels", ""},
      {"pending_sign_in", ""},
      {"sync.gone", ""},
      {"sync.kept", ""},
  };
  for (const auto& [key, views] : kCases) EXPECT_EQ(names(views_for_device_key(key)), views) << key;
}

}  // namespace
}  // namespace bx::changes
