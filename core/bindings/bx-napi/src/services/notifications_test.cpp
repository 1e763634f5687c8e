#include "services/notifications.h"

#include <gtest/gtest.h>

#include "platform/notification_center.h"

namespace bx::napi {
namespace {

using platform::NotificationStandIn;
using Answer = NotificationStandIn::Answer;
using std::chrono::milliseconds;

TEST(Notifications, StatusFollowsTheUsersAnswer) {
  EXPECT_STREQ(notification_status_text(0), "default");
  EXPECT_STREQ(notification_status_text(1), "denied");
  for (int s : {2, 3, 4}) EXPECT_STREQ(notification_status_text(s), "granted");

  platform::set_notification_stand_in({0, Answer::Grant, milliseconds(0)});
  EXPECT_EQ(read_notification_status(), "default");
  EXPECT_TRUE(request_notification_permission());
  // 6 is 4 | 2, alerts and sounds without the badge.
  EXPECT_EQ(platform::last_notification_options(), 6);
  EXPECT_EQ(read_notification_status(), "granted");

  platform::set_notification_stand_in({0, Answer::Deny, milliseconds(0)});
  EXPECT_FALSE(request_notification_permission());
  EXPECT_EQ(read_notification_status(), "denied");
  EXPECT_FALSE(request_notification_permission());  // decided: not asked again
}

TEST(Notifications, NoAnswerInTimeIsDeniedAndALateOneIsDropped) {
  // The answer takes 300 ms, so a 20 ms wait reports status 2 as denied, while 2000 ms is enough.
  platform::set_notification_stand_in({2, Answer::Grant, milliseconds(300)});
  EXPECT_EQ(read_notification_status(milliseconds(20)), "denied");
  EXPECT_TRUE(request_notification_permission(milliseconds(2000)));

  platform::set_notification_stand_in({0, Answer::None, milliseconds(0)});
  EXPECT_FALSE(request_notification_permission(milliseconds(20)));
  // A request that timed out decides nothing: the status is still 0.
  EXPECT_EQ(read_notification_status(), "default");
}

TEST(Notifications, StandInSetting) {
  auto s = platform::parse_notification_stand_in(" status=1  answer=none delay=15 ");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, 1);
  EXPECT_EQ(s->answer, Answer::None);
  EXPECT_EQ(s->delay, milliseconds(15));
  for (const char* bad : {"status", "status=x", "answer=maybe", "colour=red"})
    EXPECT_FALSE(platform::parse_notification_stand_in(bad)) << bad;
}

}  // namespace
}  // namespace bx::napi
