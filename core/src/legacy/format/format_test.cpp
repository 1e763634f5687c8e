#include <gtest/gtest.h>

#include <string>

#include "hlc/id_gen.h"
#include "ids/uuid.h"
#include "json/writer.h"
#include "legacy/format/project.h"
#include "legacy/format/todo_json.h"
#include "legacy/format/values.h"
#include "legacy/testing.h"

namespace bx::legacy {
namespace {

using testing::parse_or_abort;
using testing::SeqIds;
using testing::test_json_file;

std::string text_of(const json::Value& v) { return json::to_string(v); }

TEST(EmptyProject, HoldsOneFreshInboxAndTheDefaults) {
  // Both projects draw from one generator, so equal inbox ids would mean that the id is not made
  // anew each time.
  auto ids = hlc::IdGen::from_entropy(1700000000000);
  const Project a = empty_project(ids);
  const Project b = empty_project(ids);
  ASSERT_EQ(a.lists.size(), 1u);
  const LegacyList& inbox = a.lists[0];
  EXPECT_EQ(inbox.title, "Inbox");
  EXPECT_EQ(inbox.kind, "inbox");
  EXPECT_EQ(inbox.position, 0);
  EXPECT_FALSE(inbox.group_id);
  const auto uuid = ids::parse_uuid(inbox.id);
  ASSERT_TRUE(uuid);
  // The high half of byte 6 of a UUID is its version; version 7 ids start with a time.
  EXPECT_EQ((*uuid)[6] >> 4, 7);
  EXPECT_NE(inbox.id, b.lists[0].id);
  EXPECT_TRUE(a.groups.empty() && a.tasks.empty() && a.today.empty() && a.sorts.empty());

  EXPECT_EQ(text_of(a.settings),
            R"({"import_card_dismissed":false,"theme":"system","add_to_top":false,)"
            R"("star_to_top":true,"confirm_delete":true,"show_important":true,"show_planned":true,)"
            R"("recognize_dates":true,"strip_dates":false,"show_all":false,"reminders":true,)"
            R"("feedback_shake":true,"feedback_screenshot":true})");
  // Here onboarding stands before reminder_prompt_seen; the device data read from files below has
  // the two the other way round.
  EXPECT_EQ(text_of(a.device),
            R"({"inbox_seen_at":null,"onboarding":{"seen":[],"tasks_added":0,)"
            R"("sync_dismissed":false,"replay":false},"reminder_prompt_seen":false})");
}

// A null out means that the result equals the full fallback. In the first case only the bad parts
// go: the repeated today, the unknown other and the number 5 are dropped, while tasks_added keeps
// its 3. A count may be at most 9007199254740991, which is 2 to the power 53 less 1; one more than
// that, 2.5 and -1 all become 0. The text true and the number 1 are not taken as booleans.
TEST(OnboardingFlags, FallBackMemberByMember) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"seen":["today","keys","today","other",5],"tasks_added":3})",
       R"({"seen":["today","keys"],"tasks_added":3,"sync_dismissed":false,"replay":false})"},
      {R"({"tasks_added":2.5})", nullptr},
      {R"({"tasks_added":0})", nullptr},
      {R"({"tasks_added":-1})", nullptr},
      {R"({"tasks_added":9007199254740992})", nullptr},
      {R"({"tasks_added":"3"})", nullptr},
      {R"({"seen":"today","sync_dismissed":"true","replay":1})", nullptr},
      {R"([1,2])", nullptr},
      {R"({"tasks_added":9007199254740991,"sync_dismissed":true,"replay":true})",
       R"({"seen":[],"tasks_added":9007199254740991,"sync_dismissed":true,"replay":true})"},
  };
  const char* fallback = R"({"seen":[],"tasks_added":0,"sync_dismissed":false,"replay":false})";
  for (const Case& c : cases) {
    const json::Value in = parse_or_abort(c.in);
    EXPECT_EQ(text_of(read_onboarding_flags(&in)), c.out ? c.out : fallback) << c.in;
  }
  EXPECT_EQ(text_of(read_onboarding_flags(nullptr)), fallback);
}

TEST(ValueRules, TextsFollowTheOlderApplication) {
  const json::Value v = parse_or_abort(R"([null, true, 12, 12.5, 1e21, [1,null,"a"], {"a":1}, "x"])");
  const auto& a = v.as_array();
  // Mostly JavaScript's string conversion: a null inside an array is empty text, so the array
  // joins to 1,,a, while a null by itself is the word null. 1e21 is written out in digits, without
  // an exponent.
  const char* ids[] = {"null", "true", "12", "12.5", "1000000000000000000000", "1,,a",
                       "[object Object]", "x"};
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(id_text(&a[i]), ids[i]) << i;
  EXPECT_EQ(id_text(nullptr), "undefined");
  // An id spells null and absent out as words; a title leaves both empty.
  EXPECT_EQ(title_text(&a[0]), "");
  EXPECT_EQ(title_text(nullptr), "");
  EXPECT_EQ(title_text(&a[1]), "true");
}

TEST(ValueRules, TimesSaturateInsteadOfOverflowing) {
  const json::Value v = parse_or_abort(R"([1700000000000.9, -5.5, 1e300, -1e300, 18446744073709551615, "5"])");
  const auto& a = v.as_array();
  // Fractions are cut toward zero, so -5.5 gives -5 and not -6. 18446744073709551615 is above
  // INT64_MAX and stops there, as 1e300 does; a number written as text is no time.
  EXPECT_EQ(time_ms(&a[0]), 1700000000000);
  EXPECT_EQ(time_ms(&a[1]), -5);
  EXPECT_EQ(time_ms(&a[2]), INT64_MAX);
  EXPECT_EQ(time_ms(&a[3]), INT64_MIN);
  EXPECT_EQ(time_ms(&a[4]), INT64_MAX);
  EXPECT_EQ(time_ms(&a[5]), std::nullopt);
}

TEST(ValueRules, ClipCountsUtf16Units) {
  const std::string letters(50, 'a');
  // The emoji is one character but two UTF-16 units, here the 40th and 41st.
  const std::string emoji_at_40 = std::string(39, 'b') + "\xF0\x9F\x98\x80" + "tail";
  const json::Value v = json::Value(json::Array{json::Value("   \t"), json::Value(letters),
                                                json::Value(emoji_at_40), json::Value("  x "),
                                                json::Value(5)});
  const auto& a = v.as_array();
  // Blank text counts as absent, but text with content keeps its blanks, as the fourth value
  // shows.
  EXPECT_EQ(clip_js_text(&a[0], 40), std::nullopt);
  EXPECT_EQ(clip_js_text(&a[1], 40), std::string(40, 'a'));
  // A limit of 40 cuts the pair in half, and the lone half becomes U+FFFD, three bytes in UTF-8.
  // At 41 the pair fits whole.
  EXPECT_EQ(clip_js_text(&a[2], 40), std::string(39, 'b') + "\xEF\xBF\xBD");
  EXPECT_EQ(clip_js_text(&a[2], 41), std::string(39, 'b') + "\xF0\x9F\x98\x80");
  EXPECT_EQ(clip_js_text(&a[3], 40), "  x ");
  EXPECT_EQ(clip_js_text(&a[4], 40), std::nullopt);
}

// The part before the filler is 13 characters, so the last two rules are 1000 and 1001 long, on
// either side of the limit. FREQ= may follow other parts but must be there in upper case.
TEST(ValueRules, RepeatRulesNeedAnUpperCaseFreq) {
  struct Case {
    std::string in;
    bool taken;
  } cases[] = {
      {"RRULE:FREQ=DAILY", true},
      {"FREQ=WEEKLY;BYDAY=MO", true},
      {"INTERVAL=2;FREQ=DAILY", true},
      {"freq=daily", false},
      {"DAILY", false},
      {"FREQ=DAILY;X=" + std::string(1000 - 13, 'A'), true},
      {"FREQ=DAILY;X=" + std::string(1001 - 13, 'A'), false},
  };
  for (const Case& c : cases) {
    const json::Value v(c.in);
    EXPECT_EQ(legacy_repeat_rule(&v).has_value(), c.taken) << c.in.substr(0, 30);
  }
}

// Each text breaks one condition: the version must be a number and not text, it must be a known
// one, lists and tasks must both be arrays, and the whole must be an object.
TEST(TodoJson, RefusesOtherShapes) {
  const char* refused[] = {
      R"({"version":"4","lists":[],"tasks":[]})",
      R"({"version":5,"lists":[],"tasks":[]})",
      R"({"version":1,"lists":[],"tasks":[]})",
      R"({"lists":[],"tasks":[]})",
      R"({"version":4,"lists":{},"tasks":[]})",
      R"({"version":4,"lists":[]})",
      R"([])",
  };
  SeqIds ids;
  for (const char* text : refused) {
    auto p = read_todo_json(parse_or_abort(text), ids);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(store::fmt_store_error(p.error()), "bad format: todo.json is not format 2, 3 or 4");
  }
  // The version goes by value, so 4.0 is as good as 4.
  EXPECT_TRUE(read_todo_json(parse_or_abort(R"({"version":4.0,"lists":[],"tasks":[]})"), ids));
  EXPECT_TRUE(read_todo_json(parse_or_abort(R"({"version":2,"lists":[],"tasks":[]})"), ids));
}

TEST(TodoJson, ReadsEveryRecordWithItsDefaults) {
  SeqIds ids;
  auto read = read_todo_json(test_json_file("legacy/todo_v4.json"), ids);
  ASSERT_TRUE(read);
  const Project& p = *read;
  EXPECT_EQ(ids.count(), 0);  // an inbox is there, so no id is made

  ASSERT_EQ(p.groups.size(), 2u);
  EXPECT_EQ(p.groups[0], (LegacyGroup{1700000000000, "g-work", "Work", 2, true}));
  EXPECT_EQ(p.groups[1], (LegacyGroup{std::nullopt, "g-home", "Home", 2, false}));

  ASSERT_EQ(p.lists.size(), 4u);
  EXPECT_EQ(p.lists[0], (LegacyList{std::nullopt, "l-inbox", "Inbox", "inbox", std::nullopt, 0}));
  EXPECT_EQ(p.lists[1], (LegacyList{1700000000001, "l-proj", "Project", "decision", "g-work", 5}));
  EXPECT_EQ(p.lists[2], (LegacyList{std::nullopt, "l-misc", "12", "user", std::nullopt, 2}));
  EXPECT_EQ(p.lists[3], (LegacyList{std::nullopt, "l-side", "Side", "user", std::nullopt, 3}));

  ASSERT_EQ(p.tasks.size(), 3u);
  const LegacyTask& t = p.tasks[0];
  EXPECT_EQ(t.id, "t-1");
  EXPECT_EQ(t.list_id, "l-proj");
  EXPECT_EQ(t.note, "draft first");
  EXPECT_TRUE(t.done && t.starred);
  EXPECT_EQ(t.completed_at, 1700000000000);
  EXPECT_EQ(t.reminder_at, 1700003600000);
  EXPECT_EQ(t.created_at, 1699990000000);
  EXPECT_EQ(t.anchor_day, 31);
  EXPECT_EQ(t.due_date, "2024-13-45");  // only the shape is checked
  EXPECT_EQ(t.repeat, "RRULE:FREQ=DAILY");
  EXPECT_EQ(t.next_id, "t-2");
  EXPECT_EQ(t.source_agent, "  helper  ");
  EXPECT_EQ(t.source_project, std::nullopt);
  // Positions run 2, 1, 3: steps are not sorted by position.
  EXPECT_EQ(t.steps, (std::vector<LegacyStep>{{"s-b", "Second", 2, false},
                                              {"s-a", "First", 1, true},
                                              {"s-c", "", 3, false}}));
  EXPECT_EQ(t.labels, (std::vector<std::string>{"urgent", "work", "urgent"}));
  EXPECT_EQ(t.links, (std::vector<LegacyLink>{{"k-1", "HTTPS://example.com/a/b", "Spec", "a0"},
                                              {"k-5", "http://example.com/e", "", ""}}));

  const LegacyTask& numbered = p.tasks[1];
  EXPECT_EQ(numbered.id, "17");
  EXPECT_EQ(numbered.title, "true");
  EXPECT_EQ(numbered.note, "");
  EXPECT_FALSE(numbered.done);
  EXPECT_FALSE(numbered.anchor_day || numbered.due_date || numbered.repeat);

  const LegacyTask& not_object = p.tasks[2];
  // This is the word id_text gives for an absent value, while the title of such a record is empty.
  EXPECT_EQ(not_object.id, "undefined");
  EXPECT_EQ(not_object.list_id, "undefined");
  EXPECT_EQ(not_object.title, "");

  // The repeated entry for t-1 is kept, as the repeated label is above; reading does not merge
  // them.
  EXPECT_EQ(p.today, (std::vector<TodayEntry>{{"t-1", "2024-03-01"},
                                              {"17", "2024-03-01"},
                                              {"t-1", "2024-03-01"}}));
  EXPECT_EQ(p.sorts, (std::vector<SortPref>{{"l-proj", "due", true}, {"l-side", "title", false}}));
  EXPECT_EQ(text_of(p.settings),
            R"({"import_card_dismissed":true,"theme":"dark","add_to_top":false,)"
            R"("star_to_top":true,"confirm_delete":true,"show_important":true,"show_planned":true,)"
            R"("recognize_dates":true,"strip_dates":false,"show_all":false,"reminders":false,)"
            R"("feedback_shake":true,"feedback_screenshot":true})");
  EXPECT_EQ(text_of(p.device),
            R"({"inbox_seen_at":1700000000000,"reminder_prompt_seen":true,"onboarding":)"
            R"({"seen":["today","keys"],"tasks_added":3,"sync_dismissed":false,"replay":true}})");
}

TEST(TodoJson, OlderFormatsTakeDefaultsForWhatTheyLack) {
  SeqIds ids;
  auto v3 = read_todo_json(test_json_file("legacy/todo_v3.json"), ids);
  ASSERT_TRUE(v3);
  // No inbox among the lists: a new one goes in front.
  ASSERT_EQ(v3->lists.size(), 3u);
  // The added inbox takes the first id drawn and renumbers nothing: the lists behind it hold
  // positions 0 and 1.
  EXPECT_EQ(v3->lists[0], legacy_inbox_list("id-1"));
  EXPECT_EQ(v3->lists[1].position, 0);
  EXPECT_EQ(v3->lists[2].position, 1);
  EXPECT_EQ(v3->settings.find("theme")->as_string(), "system");  // "Dark" is no theme
  EXPECT_EQ(text_of(v3->device),
            R"({"inbox_seen_at":null,"reminder_prompt_seen":false,"onboarding":{"seen":[],)"
            R"("tasks_added":0,"sync_dismissed":false,"replay":false}})");

  // More than one inbox is accepted as it stands, neither merged nor joined by a third.
  auto two_inboxes = read_todo_json(
      parse_or_abort(R"({"version":4,"lists":[{"kind":"inbox"},{"kind":"inbox"}],"tasks":[]})"), ids);
  ASSERT_TRUE(two_inboxes);
  EXPECT_EQ(two_inboxes->lists.size(), 2u);
}

// Unlike time_ms, this field keeps fractions and large values. 18446744073709551615 comes back as
// the nearest double, 3.0 prints as 3, and text becomes null.
TEST(TodoJson, DeviceNumbersStayRepresentable) {
  SeqIds ids;
  const char* cases[][2] = {
      {"1700000000000.5", "1700000000000.5"},
      {"1e300", "1e300"},
      {"18446744073709551615", "1.8446744073709552e19"},
      {"3.0", "3"},
      {"\"5\"", "null"},
  };
  for (const auto& c : cases) {
    const std::string doc =
        std::string(R"({"version":4,"lists":[],"tasks":[],"device":{"inbox_seen_at":)") + c[0] + "}}";
    auto p = read_todo_json(parse_or_abort(doc), ids);
    ASSERT_TRUE(p);
    EXPECT_EQ(text_of(*p->device.find("inbox_seen_at")), c[1]) << c[0];
  }
}

TEST(TasksJson, PutsEveryTaskIntoANewInboxAndOnToday) {
  SeqIds ids;
  auto p = read_tasks_json(test_json_file("legacy/tasks.json"), "2024-03-01", ids);
  ASSERT_TRUE(p);
  // The numbered id is replaced before the inbox takes its id.
  ASSERT_EQ(p->lists.size(), 1u);
  EXPECT_EQ(p->lists[0].id, "id-2");
  std::vector<std::string> got;
  for (const LegacyTask& t : p->tasks) {
    EXPECT_EQ(t.list_id, "id-2");
    got.push_back(t.id + "/" + t.title + (t.done ? "/done" : ""));
  }
  // Only the numbered task draws a new id; an absent id becomes the word undefined and an empty
  // one stays empty.
  EXPECT_EQ(got, (std::vector<std::string>{"a-1/First/done", "id-1/Numbered", "undefined/No id",
                                           "/Empty id"}));
  // Every task is on Today, the finished one included.
  ASSERT_EQ(p->today.size(), 4u);
  EXPECT_EQ(p->today[1], (TodayEntry{"id-1", "2024-03-01"}));

  // A day with a one-digit month does not have the date shape, so nothing goes on Today, though
  // the file is still read.
  auto no_day = read_tasks_json(test_json_file("legacy/tasks.json"), "2024-3-01", ids);
  ASSERT_TRUE(no_day);
  EXPECT_TRUE(no_day->today.empty());

  // The list itself must be the outermost value; an object holding one is refused.
  auto refused = read_tasks_json(parse_or_abort(R"({"tasks":[]})"), "2024-03-01", ids);
  ASSERT_FALSE(refused);
  EXPECT_EQ(store::fmt_store_error(refused.error()), "bad format: tasks.json is not a list");
}

}  // namespace
}  // namespace bx::legacy
