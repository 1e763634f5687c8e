/*
 * Checks the readers of sharing answers against JSON bodies, some written as literals and some
 * built by small helpers. The first tests cover error codes, defaults for missing or mistyped
 * keys, and previews. The last one covers the bounds: display texts are cut, while oversized ids,
 * epochs, addresses and member lists refuse the answer. Many readers return an optional inside a
 * bounded result, so the checks distinguish a refusal from a record that is merely absent.
 */
#include "sharing/records.h"

#include <gtest/gtest.h>

#include "json/scanner.h"
#include "json/writer.h"

namespace bx::sharing {
namespace {

// For valid JSON only, as the result is unwrapped without a check.
json::Value parse(std::string_view text) { return json::parse_value(text).value(); }

TEST(SharingRecords, RefusalsBecomeSharingErrorCodes) {
  struct Case {
    uint16_t status;
    const char* body;
    const char* code;
  };
  // The cases set one rule against another: 429 wins over a known code, a known code wins over
  // 404, and 404 counts only when "error" is not a text. "Invalid_epoch" shows that the case of
  // letters matters.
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
  // Two of the four members drop out: u1 because "Editor" has a capital letter, and the second
  // because it has no user_id. The other two keep their order.
  const SharingState s = *read_sharing_state("L", parse(R"({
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
  // The null display_name reads as an empty text, and the empty access_epoch as none.
  EXPECT_EQ(s.members[0], (MemberItem{"u2", "", MemberRole::Viewer, "2026-01-01T00:00:00Z", std::nullopt}));
  EXPECT_EQ(s.members[1], (MemberItem{"u3", "Cy", MemberRole::Owner, "", "e3"}));
  // "Owner" with a capital is not matched, and the default happens to be the same role. Likewise
  // "yes" is no boolean and "none" no known mode, so both fall back.
  EXPECT_EQ(s.role, MemberRole::Owner);
  EXPECT_FALSE(s.shared);
  EXPECT_EQ(s.notification_mode, ListNotificationMode::Assigned);
  EXPECT_EQ(s.link, (ShareLink{"k1", false, std::nullopt}));
  EXPECT_EQ(s.access_epoch, "e");
  EXPECT_EQ(s.last_synced_at, "2026-02-01T00:00:00.000Z");

  // The counterpart with exact values for role, flag and mode. Here "members" is an object instead
  // of an array and the link has no link_id, and neither refuses the answer.
  const SharingState t = *read_sharing_state(
      "L", parse(R"({"members":{},"role":"viewer","shared":true,"notification_mode":"off","link":{"url":"u"},"access_epoch":""})"),
      std::nullopt);
  EXPECT_TRUE(t.members.empty());
  EXPECT_EQ(t.role, MemberRole::Viewer);
  EXPECT_TRUE(t.shared);
  EXPECT_EQ(t.notification_mode, ListNotificationMode::Off);
  EXPECT_FALSE(t.link);
  EXPECT_FALSE(t.access_epoch);
  EXPECT_FALSE(read_sharing_state("L", parse(R"({"link":null})"), std::nullopt)->link);
}

TEST(SharingRecords, APreviewNeedsItsListId) {
  // The star unwraps the bounded result, so this expects a read that succeeded and found no
  // preview, not a refusal.
  EXPECT_FALSE(*read_link_preview(parse(R"({"title":"T","owner_name":"O","member_count":2,"already_member":true})")));
  EXPECT_EQ(*read_link_preview(parse(R"({"list_id":"L","title":"T","owner_name":"O","member_count":2,"already_member":true})")),
            (LinkPreview{"L", "T", "O", 2, true}));
  // None of these is a non-negative JSON integer, the quoted 3 included, so each count reads 0
  // while the preview itself is kept.
  for (const char* count : {"-1", "2.5", "\"3\"", "null"})
    EXPECT_EQ((*read_link_preview(parse(std::string(R"({"list_id":"L","member_count":)") + count + "}")))->member_count, 0u)
        << count;
  // 5000000000 does not fit into 32 bits and must stop at the largest value instead of wrapping.
  EXPECT_EQ((*read_link_preview(parse(R"({"list_id":"L","member_count":5000000000})")))->member_count, 4294967295u);
}

// Takes the object by value and returns it with one more key, so calls can be nested to build a
// body from the inside out.
json::Value with(std::string_view key, json::Value value, json::Value object = json::Value::object()) {
  object.set(std::string(key), std::move(value));
  return object;
}

// Repeats a piece of text rather than a char, because "é" takes two bytes in UTF-8.
std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The least that read_list_member accepts: a user_id and a known role.
json::Value member(std::string user_id) {
  return with("role", json::Value("editor"), with("user_id", json::Value(std::move(user_id))));
}

json::Value load_answer(json::Array members, json::Value body = json::Value::object()) {
  return with("members", json::Value(std::move(members)), std::move(body));
}

// Names and titles are cut between characters; ids, epochs, link addresses
// and member lists beyond their bounds refuse the whole answer.
TEST(SharingRecords, ServerTextsAreBounded) {
  // 300 characters are 600 bytes. The cut to 256 characters leaves 512 bytes, which shows that
  // characters are counted and none is split.
  const std::string name = repeated("é", 300);
  json::Value m = with("joined_at", json::Value(repeated("9", 100)), with("display_name", json::Value(name), member("u")));
  const SharingState state = read_sharing_state("L", load_answer({m}), std::nullopt).value();
  EXPECT_EQ(state.members.at(0).display_name, repeated("é", 256));
  EXPECT_EQ(state.members.at(0).joined_at, repeated("9", 64));

  const auto preview = read_link_preview(with("owner_name", json::Value(name),
                                              with("title", json::Value(repeated("t", 1200)),
                                                   with("list_id", json::Value("L")))))
                           .value();
  EXPECT_EQ(preview->title, repeated("t", 1000));
  EXPECT_EQ(preview->owner_name, repeated("é", 256));

  // One byte over the bound and exactly on it; the longer text serves for ids and epochs alike.
  const std::string id(257, 'i');
  const std::string ok_id(256, 'i');
  const json::Value link = with("link_id", json::Value("k"));
  // Each body holds a single oversized value in an answer that would otherwise read, so the
  // refusal can only come from that value.
  const json::Value refused[] = {
      load_answer({member(id)}),
      load_answer({with("access_epoch", json::Value(id), member("u"))}),
      load_answer({}, with("access_epoch", json::Value(id))),
      load_answer({}, with("link", with("link_id", json::Value(id)))),
      load_answer({}, with("link", with("url", json::Value(std::string(4097, 'u')), link))),
  };
  for (const json::Value& body : refused) EXPECT_FALSE(read_sharing_state("L", body, std::nullopt)) << json::to_string(body);
  // Values exactly on the bound pass: an id of 256 bytes and an address of 4096.
  EXPECT_TRUE(read_sharing_state("L", load_answer({member(ok_id)}, with("link", with("url", json::Value(std::string(4096, 'u')), link))),
                                 std::nullopt));
  // The readers also refuse when called directly, not just as part of a sharing state.
  EXPECT_FALSE(read_share_link(with("link_id", json::Value(id))));
  EXPECT_FALSE(read_link_preview(with("list_id", json::Value(id))));

  json::Array many;
  // 1000 members fill the bound. The plain text after them is the 1001st element but is skipped
  // without being counted, so the list still reads; one more real member then refuses it.
  for (int i = 0; i < 1000; ++i) many.push_back(member("u" + std::to_string(i)));
  many.push_back(json::Value("not a member"));
  EXPECT_EQ(read_sharing_state("L", load_answer(many), std::nullopt)->members.size(), 1000u);
  many.push_back(member("one more"));
  EXPECT_FALSE(read_sharing_state("L", load_answer(many), std::nullopt));
}

}  // namespace
}  // namespace bx::sharing
