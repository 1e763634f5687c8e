/*
 * Pins down how a Command is read from JSON: the envelope and its tag, which problem is reported
 * first, batches inside batches, and the tables built from commands.def. The hand-written cases
 * give an expected command or an exact error text for an input. The table tests walk the positions
 * from 0 up to kCommandCount, so a new command needs both a golden line and a sample. The samples
 * stand in table order, because a position is at once the array index and the numeric tag on the
 * wire.
 */
#include "command/command.h"

#include <gtest/gtest.h>

#include <string>

#include "base/golden_test.h"
#include "command/read_cases_test.h"

namespace bx {
namespace {

using testing::expect_outcomes;
using testing::expect_reads;
using testing::outcome;
using testing::read_text;

// "one of `clock`, `add_task`, ...": every tag in table order.
std::string all_tags() {
  std::string s = "one of ";
  // The separator goes before each tag but the first: position 0 adds `clock` alone, position 1
  // adds a comma, a space and `add_task`. The text must match the reader's message to the letter.
  for (size_t k = 0; k < kCommandCount; ++k)
    s += (k ? ", `" : "`") + std::string(command_tag(CommandKind(k))) + "`";
  return s;
}

// The message for a numeric tag past the table.
std::string past_the_table(std::string_view tag) {
  // The tag is taken as text, so that the largest unsigned 64-bit number can be given just as the
  // message shows it. The bound comes from kCommandCount and moves with the table.
  return "invalid value: integer `" + std::string(tag) + "`, expected variant index 0 <= i < " +
         std::to_string(kCommandCount);
}

// The tag may come first, in the middle or last in an object, but must be the first element of an
// array. Position 10 is add_list's place in commands.def, so these cases also fail if an earlier
// command is added or taken out.
TEST(CommandEnvelope, TagStandsAnywhereAndSelectsByNameOrPosition) {
  const Command add_list = cmd::AddList{.request_id = "r", .title = "t"};
  // All the inputs must give the same command. The field names are matched with their case:
  // "Title" holds a list, which would be a type error if it were taken for the title.
  expect_reads({
      {R"({"type":"add_list","request_id":"r","title":"t"})", add_list},
      {R"({"request_id":"r","type":"add_list","title":"t"})", add_list},
      {R"({"request_id":"r","title":"t","type":"add_list"})", add_list},
      {R"(["add_list","r","t"])", add_list},
      {R"({"type":10,"request_id":"r","title":"t"})", add_list},
      {R"([10,"r","t"])", add_list},
      // Keys and tags are compared after their escapes are decoded.
      {R"({"t\u0079pe":"add_\u006cist","t\u0069tle":"t","request_id":"r"})", add_list},
      // Members that name no field are skipped unread, whatever they hold.
      {R"({"type":"add_list","request_id":"r","0":1,"task_id":null,"Title":[{}],"title":"t"})",
       add_list},
  });
}

// A tag can fail in three ways: a text that is no tag is an unknown variant, a whole number beyond
// the table is an invalid value, and anything else, a negative number included, is an invalid
// type.
TEST(CommandEnvelope, RefusesBadEnvelopesAndTags) {
  const std::string kAllTags = all_tags();
  // The count itself is the smallest number out of range, as positions end at the count less one.
  const std::string past = std::to_string(kCommandCount);
  const std::string past_tag = R"({"type":)" + past + "}";
  // Tags are compared exactly, so another case or a leading space makes them unknown, and the
  // message repeats the tag as it was sent.
  expect_outcomes({
      {"null", "invalid type: null, expected internally tagged enum Command"},
      {R"("wake")", "invalid type: string \"wake\", expected internally tagged enum Command"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Command"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Command"},
      {"{}", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"request_id":"r","title":"t"})", "missing field `type`"},
      {R"({"type":"Add_List"})", "unknown variant `Add_List`, expected " + kAllTags},
      {R"({"type":" add_list"})", "unknown variant ` add_list`, expected " + kAllTags},
      {R"(["startOAuth"])", "unknown variant `startOAuth`, expected " + kAllTags},
      {past_tag, past_the_table(past)},
      {R"({"type":18446744073709551615})", past_the_table("18446744073709551615")},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"([true])", "invalid type: boolean `true`, expected variant identifier"},
      {R"([["wake"]])", "invalid type: sequence, expected variant identifier"},
      {R"({"type":{}})", "invalid type: map, expected variant identifier"},
      // A second tag fails before its value is looked at, even when both are
      // good; the first tag is judged as soon as it is met.
      {R"({"type":"wake","type":"wake"})", "duplicate field `type`"},
      {R"({"type":"wake","type":[]})", "duplicate field `type`"},
      {R"({"type":"nope","type":"wake"})", "unknown variant `nope`, expected " + kAllTags},
      // The pass for the tag comes before any field is read.
      {R"({"title":5,"type":"add_list","type":"add_list"})", "duplicate field `type`"},
      {R"({"title":5,"type":"add_list"})", "invalid type: integer `5`, expected a string"},
  });
}

// A variant without fields still accepts an object with members, since members that name no field
// are skipped; here even a repeated "x" and a numeric request_id pass. The array form is stricter,
// because its elements are counted.
TEST(CommandEnvelope, UnitVariantsIgnoreMembersAndTakeNoElements) {
  expect_reads({
      {R"({"type":"wake"})", cmd::Wake{}},
      {R"({"x":[1,{"y":null}],"type":"wake","x":"again","request_id":7})", cmd::Wake{}},
      {R"(["wake"])", cmd::Wake{}},
      {R"([16])", cmd::Wake{}},
      {R"({"type":"foreground","foreground":true})", cmd::Foreground{}},
      {R"({"type":"load_agents","id":"a"})", cmd::LoadAgents{}},
  });
  // The length in the message leaves out the tag: one element after "wake" gives 1, and two nulls
  // give 2, so a null counts as an element too.
  expect_outcomes({
      {R"(["wake",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["unregister_push_device",null,null])", "invalid length 2, expected 0 elements in sequence"},
  });
}

// Shows which problem is named when an input has several. In an object the members are judged as
// they come and missing fields only after them; in an array the elements are judged before a
// surplus is counted.
TEST(CommandFields, FirstProblemInMemberOrderWins) {
  expect_outcomes({
      // A repeated field fails before its second value is read.
      {R"({"type":"add_list","request_id":"r","title":"t","title":5})", "duplicate field `title`"},
      {R"({"type":"add_list","title":5,"title":"t"})", "invalid type: integer `5`, expected a string"},
      // A bad member comes before a missing field; among missing fields the
      // first in declaration order is named.
      {R"({"type":"batch","request_id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"batch","commands":[],"request_id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"add_task","title":"t","list_id":3})", "invalid type: integer `3`, expected a string"},
      {R"({"type":"add_task","today":true})", "missing field `request_id`"},
      // In the array form an element's error comes before the count check.
      {R"(["add_list",1,"t","x"])", "invalid type: integer `1`, expected a string"},
      {R"(["add_list","r","t","x"])", "invalid length 3, expected 2 elements in sequence"},
  });
}

TEST(CommandFields, ValueKindsAndDescriptions) {
  // The text for now is spliced in unquoted, so each case passes a JSON literal and a string must
  // bring its own quotes. The offset and the transitions are left out, and "ok" below shows that a
  // clock reads without them.
  const auto clock = [](std::string_view now) {
    return R"({"type":"clock","tz":"UTC","locale":"en","now":)" + std::string(now) + "}";
  };
  // Both ends of the signed 64-bit range are accepted. One past the upper end is still an integer,
  // hence an invalid value, while 1e3 is a floating point number although it is whole, hence an
  // invalid type. The last case shows that a string quoted in a message has its quote, backslash,
  // line break and tab escaped again.
  expect_outcomes({
      {clock("-5"), "ok"},
      {clock("9223372036854775807"), "ok"},
      {clock("-9223372036854775808"), "ok"},
      {clock("9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
      {clock("1.5"), "invalid type: floating point `1.5`, expected i64"},
      {clock("1e3"), "invalid type: floating point `1000.0`, expected i64"},
      {clock("-0.0"), "invalid type: floating point `-0.0`, expected i64"},
      {clock(R"("17")"), "invalid type: string \"17\", expected i64"},
      {clock("true"), "invalid type: boolean `true`, expected i64"},
      {clock("null"), "invalid type: null, expected i64"},
      {clock("[]"), "invalid type: sequence, expected i64"},
      {clock("{}"), "invalid type: map, expected i64"},
      {R"({"type":"set_step_done","request_id":"r","step_id":"s","done":"a\"b\\c\nd\t"})",
       "invalid type: string \"a\\\"b\\\\c\\nd\\t\", expected a boolean"},
  });
}

// The inner commands may use either form, whatever the form of the batch around them, and a batch
// may hold another batch.
TEST(CommandBatch, HoldsWholeCommandsOfAnyVariant) {
  // In the third case the inner list [[16]] is a list of one command, itself an array with only
  // the numeric tag of wake. A Batch built without naming commands has an empty list, so it equals
  // the batches read from [].
  expect_reads({
      {R"({"type":"batch","request_id":"r","commands":[]})", cmd::Batch{.request_id = "r"}},
      {R"(["batch","r",[]])", cmd::Batch{.request_id = "r"}},
      {R"({"type":"batch","request_id":"r","commands":[{"type":"wake"},["add_list","a","t"],
          {"type":"batch","request_id":"in","commands":[[16]]}],"extra":{"any":[1]}})",
       cmd::Batch{.request_id = "r",
                  .commands = {cmd::Wake{}, cmd::AddList{.request_id = "a", .title = "t"},
                               cmd::Batch{.request_id = "in", .commands = {cmd::Wake{}}}}}},
  });
  // The commands field has no default: left out, null or a map, it is an error, and only an empty
  // list stands for no commands. The last three cases show the two length messages: an array that
  // is too short names the struct variant, one that is too long names the sequence.
  expect_outcomes({
      {R"({"type":"batch","request_id":"r"})", "missing field `commands`"},
      {R"({"type":"batch","request_id":"r","commands":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"batch","request_id":"r","commands":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"batch","request_id":"r","request_id":7,"commands":[]})", "duplicate field `request_id`"},
      // An inner command's error is passed on unchanged, the first one met.
      {R"({"type":"batch","request_id":"r","commands":[{"type":"add_list","request_id":"x"}]})",
       "missing field `title`"},
      {R"({"type":"batch","request_id":"r","commands":[{"type":"wake"},{"type":"add_list"},{"type":1.5}]})",
       "missing field `request_id`"},
      {R"({"type":"batch","request_id":"r","commands":[["wake",1]]})",
       "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"batch","request_id":"r","commands":[null]})",
       "invalid type: null, expected internally tagged enum Command"},
      {R"(["batch"])", "invalid length 0, expected struct variant Command::Batch with 2 elements"},
      {R"(["batch","r"])", "invalid length 1, expected struct variant Command::Batch with 2 elements"},
      {R"(["batch","r",[],1])", "invalid length 3, expected 2 elements in sequence"},
  });
}

// Each level of batch adds two levels of nesting (the list and the command in
// it); the scanner's limit of 127 levels is the only bound.
TEST(CommandBatch, NestsAsDeepAsTheScannerAllows) {
  // Builds the text from the inside out: it starts with a wake and wraps it once per level, so
  // nested(0) is the plain wake.
  auto nested = [](int levels) {
    std::string s = R"({"type":"wake"})";
    for (int i = 0; i < levels; ++i) s = R"({"type":"batch","request_id":"r","commands":[)" + s + "]}";
    return s;
  };
  // 63 batches take 126 levels of nesting and the wake inside them one more, which makes exactly
  // 127.
  auto deepest = read_text(nested(63));
  ASSERT_TRUE(deepest) << deepest.error().text();
  // The pointer walks into the command that was read and owns nothing, so the read result has to
  // outlive the loop.
  const Command* c = &*deepest;
  int depth = 0;
  while (c->is<cmd::Batch>()) {
    // Stops the test before the first element is taken from an empty list.
    ASSERT_EQ(c->as<cmd::Batch>().commands.size(), 1u);
    c = &c->as<cmd::Batch>().commands[0];
    ++depth;
  }
  EXPECT_EQ(depth, 63);
  EXPECT_TRUE(c->is<cmd::Wake>());
  // One more batch needs 129 levels. Only the start of the message is compared: rfind from
  // position 0 returns 0 just when the text begins with these words.
  EXPECT_EQ(outcome(nested(64)).rfind("recursion limit exceeded", 0), 0u);
}

// How the tag alone reads: "unit" (no fields), "defaulted" (every field may
// be left off) or "struct" (it falls short at the first field that must be
// given).
std::string form_of(const json::StructDef& content) {
  // An empty table has to be told apart first; the loop below would run zero times and call it
  // "defaulted".
  if (content.fields.empty()) return "unit";
  // A field that is merely Optional makes the form "struct" as well. It reads as none when absent
  // from an object, but the form describes the array holding the tag alone, and there only the two
  // defaulted kinds may be left off.
  for (const json::FieldDef& f : content.fields)
    if (f.presence != json::Presence::Defaulted && f.presence != json::Presence::OptionalDefaulted)
      return "struct";
  return "defaulted";
}

// Each command as its golden line: position (its numeric tag), tag, variant
// name, field count, form, owner and clock rule.
std::vector<std::string> command_lines() {
  // The table is expanded once more, this time to the words of the owner and clock columns, joined
  // by a space. Field rows expand to nothing, so there is one text per command and its index is
  // the command's position.
  static const char* const kRouteNames[] = {
#define BX_UNIT(N, tag, owner, clock) #owner " " #clock,
#define BX_VARIANT(N, tag, owner, clock) #owner " " #clock,
#define BX_FIELD(m, T, P)
#define BX_LIST(m, T, P)
#define BX_SECRET(m, P)
#define BX_END
#include "command/commands.def"
  };
  // The loop below indexes this array by position, so a count that differs must stop the build.
  static_assert(std::size(kRouteNames) == kCommandCount);
  // The null pointer only selects the overload of json_def for Command; it is not read.
  const json::UnionDef& def = json_def(static_cast<Command*>(nullptr));
  std::vector<std::string> lines;
  for (size_t k = 0; k < kCommandCount; ++k) {
    const json::StructDef& content = def.variants[k].content;
    // For add_list the line starts "10 add_list AddList 2 struct", and for wake "16 wake Wake 0
    // unit"; the owner and the clock rule follow.
    lines.push_back(std::to_string(k) + " " + std::string(command_tag(CommandKind(k))) + " " +
                    std::string(command_name(CommandKind(k))) + " " + std::to_string(content.fields.size()) + " " +
                    form_of(content) + " " + kRouteNames[k]);
  }
  return lines;
}

// A command's place in commands.def is its tag on the wire: peers send
// commands by position as well as by name.
TEST(CommandTable, MatchesTheGoldenFile) {
  // The lines hold more than place and tag, so a change to a command's field count, form, owner or
  // clock rule also shows as a difference from the golden file.
  testing::expect_golden("commands.txt", command_lines(),
                         "A line is: position (the numeric tag) tag Name field-count form owner clock. An existing "
                         "command keeps its place and tag; a new one goes at the end of commands.def and of the "
                         "file.");
}

// The expecting texts every reader of requests shows, by the form the
// golden file gives each variant.
TEST(CommandTable, ArityAndShortArraysFollowTheForm) {
  const json::UnionDef& def = json_def(static_cast<Command*>(nullptr));
  // Asserted rather than expected, because the loop indexes the variants up to kCommandCount.
  ASSERT_EQ(def.variants.size(), kCommandCount);
  for (size_t k = 0; k < kCommandCount; ++k) {
    const std::string name(command_name(CommandKind(k)));
    const std::string tag(command_tag(CommandKind(k)));
    // The shortest array a command can have: for wake it is ["wake"].
    const std::string alone = "[\"" + tag + "\"]";
    const json::StructDef& content = def.variants[k].content;
    // The reader's variant table and the table behind command_tag come from separate expansions of
    // commands.def, so their agreement is checked for each position.
    EXPECT_EQ(def.variants[k].name, tag);
    const std::string form = form_of(content);
    if (form == "struct") {
      const size_t n = content.fields.size();
      // The tag alone falls short at the first field that is not defaulted.
      const std::string text = outcome(alone);
      // For batch the tail is ", expected struct variant Command::Batch with 2 elements"; a
      // variant with one field must say "1 element".
      const std::string tail = ", expected struct variant Command::" + name + " with " +
                               std::to_string(n) + (n == 1 ? " element" : " elements");
      // The number between this start and the tail is not compared, because it depends on how many
      // defaulted fields stand before the first one that must be given.
      EXPECT_EQ(text.rfind("invalid length ", 0), 0u) << text;
      // Asking for a text longer than the tail makes sure that something stands in front of it.
      EXPECT_TRUE(text.size() > tail.size() && text.ends_with(tail)) << text;
    } else {
      // With no fields, or with defaults for all of them, the tag alone is a whole command.
      EXPECT_EQ(outcome(alone), "ok") << name;
      // Defaulted fields may be left out of the object form as well, not only off the end of an
      // array.
      if (form == "defaulted") {
        EXPECT_EQ(outcome("{\"type\":\"" + tag + "\"}"), "ok") << name;
      }
    }
  }
}

// One object-form text per variant, in table order, giving every field a
// value unlike its default.
const char* const kSamples[] = {
    R"({"type":"clock","now":1766000000000,"tz":"Europe/Zurich","locale":"de-CH","utc_offset_min":60,"transitions":[[1774746000000,120],{"at":1792890000000,"offset_min":60}]})",
    R"({"type":"add_task","request_id":"r1","list_id":"L","title":"Milk tomorrow","today":true,"quick":{"kept_dates":["tomorrow"],"manual_due":{"type":"set","day":"2026-12-19"}},"assignee_user_id":"u"})",
    R"({"type":"edit_task","request_id":"r2","task_id":"T","patch":{"title":"x","note":"","is_starred":false,"due_date":"","reminder_at":"2026-12-19T09:00"}})",
    R"({"type":"complete_task","request_id":"r3","task_id":"T","done":true})",
    R"({"type":"set_today","request_id":"r4","task_id":"T","on":true})",
    R"({"type":"move_task","request_id":"r5","task_id":"T","list_id":"L"})",
    R"({"type":"delete_task","request_id":"r6","task_id":"T"})",
    R"({"type":"restore_task","request_id":"r7","id":"T"})",
    R"({"type":"duplicate_task","request_id":"r8","id":"T"})",
    R"({"type":"add_step","request_id":"r9","task_id":"T","title":"step"})",
    R"({"type":"add_list","request_id":"r10","title":"Home"})",
    R"({"type":"batch","request_id":"r11","commands":[{"type":"wake"},["add_list","a","b"]]})",
    R"({"type":"set_setting","request_id":"r12","key":"reminders","value":true})",
    R"({"type":"foreground"})",
    R"({"type":"background"})",
    R"({"type":"sync_now"})",
    R"({"type":"wake"})",
    R"({"type":"push_wake"})",
    R"({"type":"secrets_loaded","refresh":"R","access":"A"})",
    R"({"type":"signed_in","refresh":"R","access":"A","user_id":"u","email":"a@b.c","account_state":"empty","name_suffix":"Mac"})",
    R"({"type":"sign_out","request_id":"r20","force":true})",
    R"({"type":"delete_account","request_id":"r21"})",
    R"({"type":"request_email_code","request_id":"r22","email":"a@b.c"})",
    R"({"type":"verify_email_code","request_id":"r23","code":"123456","platform":"macos","step_up":true})",
    R"({"type":"start_oauth","request_id":"r24","provider":"apple","redirect_uri":"x:/cb","platform":"macos","step_up":true})",
    R"({"type":"finish_oauth","request_id":"r25","callback_url":"x:/cb?code=c&state=s"})",
    R"({"type":"finish_sign_in","request_id":"r26","choice":"upload","name_suffix":"Mac"})",
    R"({"type":"exchange_web_session","request_id":"r27","refresh_token":"R"})",
    R"({"type":"web_session_loaded","request_id":"r28","csrf":"C","user_id":"u","expired":true,"session_epoch":3})",
    R"({"type":"cancel_sign_in","request_id":"r29"})",
    R"({"type":"notification_action","task_id":"T","action":"snooze"})",
    R"({"type":"permission_changed","notifications":true})",
    R"({"type":"rename_list","request_id":"r32","list_id":"L","title":"Work"})",
    R"({"type":"delete_list","request_id":"r33","list_id":"L"})",
    R"({"type":"restore_list","request_id":"r34","id":"L"})",
    R"({"type":"duplicate_list","request_id":"r35","id":"L","copy_suffix":"copy"})",
    R"({"type":"set_list_theme","request_id":"r36","id":"L","theme":"blue"})",
    R"({"type":"move_list_to_group","request_id":"r37","list_id":"L","group_id":"G"})",
    R"({"type":"add_group","request_id":"r38","title":"Group"})",
    R"({"type":"rename_group","request_id":"r39","group_id":"G","title":"Group"})",
    R"({"type":"ungroup","request_id":"r40","group_id":"G"})",
    R"({"type":"set_group_collapsed","request_id":"r41","group_id":"G","collapsed":true})",
    R"({"type":"move_home_item","request_id":"r42","id":"L","before_id":"M"})",
    R"({"type":"reorder_task","request_id":"r43","task_id":"T","before_id":"U"})",
    R"({"type":"reorder_today","request_id":"r44","task_id":"T","before_id":"U"})",
    R"({"type":"set_repeat","request_id":"r45","task_id":"T","rule":"FREQ=DAILY"})",
    R"({"type":"clear_source","request_id":"r46","task_id":"T"})",
    R"({"type":"set_start_date","request_id":"r47","id":"T","date":"2026-12-19"})",
    R"({"type":"set_step_done","request_id":"r48","step_id":"S","done":true})",
    R"({"type":"rename_step","request_id":"r49","step_id":"S","title":"step"})",
    R"({"type":"delete_step","request_id":"r50","step_id":"S"})",
    R"({"type":"move_step","request_id":"r51","step_id":"S","before_id":"R"})",
    R"({"type":"promote_step","request_id":"r52","step_id":"S"})",
    R"({"type":"add_label","request_id":"r53","name":"home","color":"#f00"})",
    R"({"type":"edit_label","request_id":"r54","label_id":"B","name":"work","color":""})",
    R"({"type":"delete_label","request_id":"r55","label_id":"B"})",
    R"({"type":"tag_task","request_id":"r56","task_id":"T","name":"home"})",
    R"({"type":"untag_task","request_id":"r57","task_id":"T","label_id":"B"})",
    R"({"type":"add_link","request_id":"r58","task_id":"T","url":"https://a.b","title":"A"})",
    R"({"type":"edit_link","request_id":"r59","link_id":"K","url":"https://c.d","title":"C"})",
    R"({"type":"delete_link","request_id":"r60","link_id":"K"})",
    R"({"type":"resolve_note_conflict","request_id":"r61","conflict_id":"N","restore":true})",
    R"({"type":"set_sort","request_id":"r62","list_id":"today","by":"due","reverse":true})",
    R"({"type":"set_device_setting","request_id":"r63","key":"theme","value":"dark"})",
    R"({"type":"dismiss_plan_prompt","request_id":"r64"})",
    R"({"type":"add_recent_search","request_id":"r65","text":"milk"})",
    R"({"type":"clear_recent_searches","request_id":"r66"})",
    R"({"type":"use_mine","request_id":"r67","op_id":"O","confirmed":true})",
    R"({"type":"send_anyway","request_id":"r68","op_id":"O","confirmed":true})",
    R"({"type":"copy_dead_to_tasks","request_id":"r69","op_id":"O"})",
    R"({"type":"discard_dead","request_id":"r70","op_id":"O"})",
    R"({"type":"redownload","request_id":"r71"})",
    R"({"type":"load_older","request_id":"r72","list_id":"L"})",
    R"({"type":"import_start","request_id":"r73","return_to":"x:/back","tz":"UTC","label_colors":true})",
    R"({"type":"import_callback","request_id":"r74","callback_url":"x:/import?code=c"})",
    R"({"type":"import_refresh","request_id":"r75"})",
    R"({"type":"import_confirm","request_id":"r76"})",
    R"({"type":"import_cancel","request_id":"r77"})",
    R"({"type":"import_reopen","request_id":"r78"})",
    R"({"type":"import_dismiss","request_id":"r79"})",
    R"({"type":"load_agents"})",
    R"({"type":"disconnect_agent","request_id":"r81","id":"A","remove_added":true})",
    R"({"type":"disconnect_all_agents","request_id":"r82"})",
    R"({"type":"answer_question","request_id":"r83","task_id":"T","answer":"yes"})",
    R"({"type":"add_attachment","request_id":"r84","task_id":"T","name":"a.pdf","mime":"application/pdf","source_path":"/tmp/a.pdf"})",
    R"({"type":"delete_attachment","request_id":"r85","id":"F"})",
    R"({"type":"restore_attachment","request_id":"r86","id":"F"})",
    R"({"type":"open_attachment","id":"F"})",
    R"({"type":"retry_attachment_upload","id":"F"})",
    R"({"type":"file_uploaded","attachment_id":"F"})",
    R"({"type":"file_downloaded","attachment_id":"F"})",
    R"({"type":"file_transfer_failed","attachment_id":"F","retryable":true,"quota_exceeded":false})",
    R"({"type":"file_open_failed","attachment_id":"F"})",
    R"({"type":"set_task_assignee","request_id":"r93","task_id":"T","assignee_user_id":"u"})",
    R"({"type":"set_list_notification_mode","request_id":"r94","list_id":"L","mode":"off"})",
    R"({"type":"load_list_sharing","list_id":"L"})",
    R"({"type":"create_share_link","request_id":"r96","list_id":"L","replace_link_id":"K"})",
    R"({"type":"limit_share_link","list_id":"L","link_id":"K"})",
    R"({"type":"stop_sharing","list_id":"L"})",
    R"({"type":"preview_share_link","token":"tok"})",
    R"({"type":"join_share_link","token":"tok"})",
    R"({"type":"set_pending_join_token","token":"tok"})",
    R"({"type":"change_member_role","list_id":"L","user_id":"u","role":{"viewer":{}}})",
    R"({"type":"remove_member","list_id":"L","user_id":"u"})",
    R"({"type":"leave_shared_list","list_id":"L"})",
    R"({"type":"dismiss_share_error","list_id":"L"})",
    R"({"type":"register_push_device","provider":"apns","environment":"production","token":"tok","locale":"en","alerts_allowed":true})",
    R"({"type":"unregister_push_device"})",
};

// Copies the object in member order and leaves out the members with that key. A key that does not
// occur gives an equal copy.
json::Value object_without(const json::Value& o, std::string_view key) {
  json::Value out = json::Value::object();
  for (const json::Member& m : o.as_object())
    if (m.key != key) out.as_object().push_back(m);
  return out;
}

// Object form and array form read to the same command; so do the members in
// reverse order and the tag given as a position. Every field leaves its mark:
// without it the command is another or fails.
TEST(CommandTable, EveryVariantReadsAlikeInBothForms) {
  const json::UnionDef& def = json_def(static_cast<Command*>(nullptr));
  const size_t sampled = std::size(kSamples);
  // A wrong number of samples must end the test here, before kSamples is read past its end. The
  // message names a command only when there are too few: with 107 samples it would be position
  // 107, unregister_push_device. With too many, the number would lie past the tag table, so the
  // lookup is skipped.
  ASSERT_EQ(sampled, kCommandCount) << "kSamples holds one text per command, in table order"
                                    << (sampled < kCommandCount
                                            ? "; the first without one: " + std::string(command_tag(CommandKind(sampled)))
                                            : std::string());
  for (size_t k = 0; k < kCommandCount; ++k) {
    // Adds the sample's text to each failure in this round of the loop, as the checks themselves
    // do not say which command they are on.
    SCOPED_TRACE(kSamples[k]);
    // The parsed value is kept and rearranged below, so all the forms carry the same field values
    // and can differ only in their shape.
    auto obj = json::parse_buffered(kSamples[k]);
    ASSERT_TRUE(obj);
    auto from_object = read_command(*obj);
    ASSERT_TRUE(from_object) << from_object.error().text();
    // Ties the order of the samples to the table: a sample in the wrong place fails here, before
    // its fields are compared with those of another variant.
    ASSERT_EQ(size_t(from_object->kind()), k);
    EXPECT_EQ(obj->find("type")->as_string(), from_object->tag());

    const auto& fields = def.variants[k].content.fields;
    // The array follows the order of the field table, not that of the sample, since elements are
    // matched by position. The add_list sample becomes ["add_list","r10","Home"].
    json::Value arr = json::Value::array();
    arr.push_back(json::Value(from_object->tag()));
    for (const json::FieldDef& f : fields) {
      const json::Value* v = obj->find(f.key);
      // A field missing from the sample must end the test before the pointer is followed on the
      // next line.
      ASSERT_NE(v, nullptr) << "the sample lacks " << f.key;
      arr.push_back(*v);
    }
    // The one added is for the tag. Each field was found above, so an equal count means that the
    // sample has no misspelt or outdated key, which the reader would skip without an error.
    EXPECT_EQ(obj->as_object().size(), fields.size() + 1) << "the sample has keys of no field";
    auto from_array = read_command(arr);
    ASSERT_TRUE(from_array) << from_array.error().text();
    EXPECT_TRUE(*from_array == *from_object);

    // The samples begin with their tag, so reversing puts it last, after the fields that depend on
    // it.
    json::Value reversed = json::Value::object();
    for (auto m = obj->as_object().rbegin(); m != obj->as_object().rend(); ++m)
      reversed.as_object().push_back(*m);
    // Puts the position in place of the name, so this one read covers both the numeric tag and the
    // reversed order.
    reversed.set("type", json::Value(uint64_t(k)));
    auto from_reversed = read_command(reversed);
    ASSERT_TRUE(from_reversed) << from_reversed.error().text();
    EXPECT_TRUE(*from_reversed == *from_object);

    // The elements before the surplus one are all good, so the count is the only thing left to
    // fail. For add_list the message is "invalid length 3, expected 2 elements in sequence"; for a
    // variant without fields it is length 1 and 0 elements.
    json::Value longer = arr;
    longer.push_back(json::Value(true));
    const size_t n = fields.size();
    auto too_long = read_command(longer);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().text(),
              "invalid length " + std::to_string(n + 1) + ", expected " + std::to_string(n) +
                  (n == 1 ? " element in sequence" : " elements in sequence"));

    // Leaving out a field has to fail or give another command, which is why the samples avoid
    // default values. The clock sample sets utc_offset_min to 60: with 0 there, a default of 0
    // would read the same and the check would fail. A false in a sample passes only where leaving
    // it out fails or reads as something other than false.
    for (const json::FieldDef& f : fields) {
      auto without = read_command(object_without(*obj, f.key));
      // The failed read is tested first, because a result without a command must not be
      // dereferenced.
      EXPECT_TRUE(!without || !(*without == *from_object)) << f.key << " leaves no mark";
    }
  }
}

TEST(CommandTable, TagsAndNamesByKind) {
  // The tag and the name are separate columns of the table. OAuth shows why a tag is not simply
  // worked out from the capitals: StartOAuth is start_oauth, not start_o_auth.
  EXPECT_EQ(command_tag(CommandKind::Clock), "clock");
  EXPECT_EQ(command_tag(CommandKind::StartOAuth), "start_oauth");
  EXPECT_EQ(command_name(CommandKind::StartOAuth), "StartOAuth");
  EXPECT_EQ(command_tag(CommandKind::UnregisterPushDevice), "unregister_push_device");
  // The kind is a constant of the struct, so this is checked when the test is compiled.
  static_assert(cmd::FinishOAuth::kind == CommandKind::FinishOAuth);
}

TEST(CommandValue, IsBuiltDirectlyAndSwitchedOn) {
  // The struct converts to a Command implicitly, and its own kind constant sets the command's
  // kind, so the two cannot disagree.
  Command c = cmd::CompleteTask{.request_id = "notification:T:5", .task_id = "T", .done = true};
  EXPECT_EQ(c.kind(), CommandKind::CompleteTask);
  EXPECT_TRUE(c.is<cmd::CompleteTask>());
  // Asking for another kind with get_if gives null, whereas as() asserts that the kind matches.
  EXPECT_EQ(c.get_if<cmd::EditTask>(), nullptr);
  EXPECT_EQ(c.as<cmd::CompleteTask>().task_id, "T");
  // Equality covers the kind and the fields, so a command built in code equals the same one read
  // from JSON. The elements stand in declaration order: request_id, task_id, done.
  EXPECT_EQ(c, read_text(R"(["complete_task","notification:T:5","T",true])").value());
  // A default command is a zero clock; default fields are value-initialised.
  EXPECT_EQ(Command().kind(), CommandKind::Clock);
  // Declared without braces on purpose of the check: the member initialisers in the struct must
  // make today false and list_id none by themselves.
  cmd::AddTask plain;
  EXPECT_FALSE(plain.today);
  EXPECT_FALSE(plain.list_id);
}

}  // namespace
}  // namespace bx
