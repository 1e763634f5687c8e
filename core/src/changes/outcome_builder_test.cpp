#include "changes/outcome_builder.h"

#include <gtest/gtest.h>

#include "changes/test_support.h"

namespace bx::changes {
namespace {

using testing::names;

TEST(OutcomeBuilder, KeysAreListedOnce) {
  OutcomeBuilder o;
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
  mark_reload(o);
  EXPECT_EQ(names(o.changed),
            "today lists home suggestions important planned assigned all completed inbox search "
            "first_run any_list any_label any_task settings");
  EXPECT_TRUE(o.replan_reminders);
  EXPECT_TRUE(o.local_data_changed);
  EXPECT_EQ(date_views().size(), 14u);
}

TEST(OutcomeBuilder, SettingAndDeviceKeys) {
  EXPECT_EQ(names(views_for_setting_key("sort/abc")),
            "settings today important all inbox any_list any_label assigned");
  EXPECT_EQ(names(views_for_setting_key("star_to_top")),
            "settings today important all inbox any_list any_label planned assigned");
  EXPECT_EQ(names(views_for_setting_key("sortsx")), "settings");
  EXPECT_EQ(names(views_for_setting_key("show_planned")), "settings home");
  EXPECT_EQ(names(views_for_device_key("sync.engine")), "sync inbox any_list");
  EXPECT_EQ(names(views_for_device_key("week_start")), "settings planned");
  EXPECT_EQ(names(views_for_device_key("nothing")), "");
}

}  // namespace
}  // namespace bx::changes
