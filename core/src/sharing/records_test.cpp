#include "sharing/records.h"

#include <gtest/gtest.h>

#include "json/scanner.h"

namespace bx::sharing {
namespace {

json::Value parse(std::string_view text) { return json::parse_value(text).value(); }

TEST(SharingRecords, RefusalsBecomeSharingErrorCodes) {
  struct Case {
    uint16_t status;
    const char* body;
    const char* code;
  };
  const Case cases[] = {
      {429, R"({"error":"not_found"})", "rate_limited"},
      {404, R"({"error":"owner_required"})", "owner_required"},
      {404, R"({"error":7})", "not_found"},
      {503, R"({"error":"teapot"})", "unknown"},
      {503, "null", "network"},
      {400, "{}", "unknown"},
      {400, R"({"error":"too_many_requests"})", "rate_limited"},
      {400, R"({"error":"rate_limit_exceeded"})", "rate_limited"},
      {409, R"({"error":"invalid_epoch"})", "invalid_epoch"},
      {409, R"({"error":"Invalid_epoch"})", "unknown"},
      {403, R"({"error":"assignee_unavailable"})", "assignee_unavailable"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_sharing_error(c.status, parse(c.body)), c.code) << c.status << " " << c.body;
}

TEST(SharingRecords, ASharingStateKeepsWhatReadsAndDefaultsTheRest) {
  const SharingState s = read_sharing_state("L", parse(R"({
    "members": [
      {"user_id": "u1", "role": "Editor"},
      {"role": "viewer"},
      {"user_id": "u2", "display_name": null, "role": "viewer", "joined_at": "2026-01-01T00:00:00Z",
       "access_epoch": ""},
      {"user_id": "u3", "display_name": "Cy", "role": "owner", "access_epoch": "e3"}
    ],
    "role": "Owner", "shared": "yes", "notification_mode": "none",
    "link": {"link_id": "k1"}, "access_epoch": "e"})"),
                                             "2026-02-01T00:00:00.000Z");
  EXPECT_EQ(s.list_id, "L");
  ASSERT_EQ(s.members.size(), 2u);
  EXPECT_EQ(s.members[0], (MemberItem{"u2", "", MemberRole::Viewer, "2026-01-01T00:00:00Z", std::nullopt}));
  EXPECT_EQ(s.members[1], (MemberItem{"u3", "Cy", MemberRole::Owner, "", "e3"}));
  EXPECT_EQ(s.role, MemberRole::Owner);
  EXPECT_FALSE(s.shared);
  EXPECT_EQ(s.notification_mode, ListNotificationMode::Assigned);
  EXPECT_EQ(s.link, (ShareLink{"k1", false, std::nullopt}));
  EXPECT_EQ(s.access_epoch, "e");
  EXPECT_EQ(s.last_synced_at, "2026-02-01T00:00:00.000Z");

  const SharingState t = read_sharing_state(
      "L", parse(R"({"members":{},"role":"viewer","shared":true,"notification_mode":"off","link":{"url":"u"},"access_epoch":""})"),
      std::nullopt);
  EXPECT_TRUE(t.members.empty());
  EXPECT_EQ(t.role, MemberRole::Viewer);
  EXPECT_TRUE(t.shared);
  EXPECT_EQ(t.notification_mode, ListNotificationMode::Off);
  EXPECT_FALSE(t.link);
  EXPECT_FALSE(t.access_epoch);
  EXPECT_FALSE(read_sharing_state("L", parse(R"({"link":null})"), std::nullopt).link);
}

TEST(SharingRecords, APreviewNeedsItsListId) {
  EXPECT_FALSE(read_link_preview(parse(R"({"title":"T","owner_name":"O","member_count":2,"already_member":true})")));
  EXPECT_EQ(read_link_preview(parse(R"({"list_id":"L","title":"T","owner_name":"O","member_count":2,"already_member":true})")),
            (LinkPreview{"L", "T", "O", 2, true}));
  for (const char* count : {"-1", "2.5", "\"3\"", "null"})
    EXPECT_EQ(read_link_preview(parse(std::string(R"({"list_id":"L","member_count":)") + count + "}"))->member_count, 0u)
        << count;
  EXPECT_EQ(read_link_preview(parse(R"({"list_id":"L","member_count":5000000000})"))->member_count, 4294967295u);
}

}  // namespace
}  // namespace bx::sharing
