// The command families: what each reads as, and the message of each way it
// can fail, as tables of command texts.
#include <gtest/gtest.h>

#include <string>

#include "command/command.h"
#include "command/read_cases_test.h"

namespace bx {
namespace {

using testing::expect_outcomes;
using testing::expect_reads;

// Covers both shapes a command can take: an object whose type member names the kind, and an array
// whose first element does, with the values after it filling the fields by position. It also pins
// the integer bounds and the nested transitions, which have the same two shapes.
TEST(CommandHostEvents, Clock) {
  // The array may stop after locale, leaving utc_offset_min and transitions at their defaults; a
  // further -720 lands in utc_offset_min. Of the two transitions, [9,60] fills at and offset_min
  // by position, while the object names offset_min first and still gives {1, 0}, so objects match
  // by name and not by order.
  expect_reads({
      {R"({"type":"clock","now":5,"tz":"UTC","locale":"en"})",
       cmd::Clock{.now = 5, .tz = "UTC", .locale = "en"}},
      {R"(["clock",5,"UTC","en"])", cmd::Clock{.now = 5, .tz = "UTC", .locale = "en"}},
      {R"(["clock",5,"UTC","en",-720])",
       cmd::Clock{.now = 5, .tz = "UTC", .locale = "en", .utc_offset_min = -720}},
      // Transitions in either form, kept in their order, past ones included.
      {R"({"type":"clock","now":5,"tz":"Z","locale":"en","utc_offset_min":840,
           "transitions":[[9,60],{"offset_min":0,"at":1}]})",
       cmd::Clock{.now = 5, .tz = "Z", .locale = "en", .utc_offset_min = 840,
                  .transitions = {{9, 60}, {1, 0}}}},
  });
  // A complete clock left open after a comma, so a row using it adds just one further field and
  // the closing brace. A failure then has to come from that field.
  const std::string base = R"({"type":"clock","now":5,"tz":"UTC","locale":"en",)";
  // The two offsets lie one step outside i32, whose range is -2147483648 to 2147483647. Both
  // utc_offset_min and transitions may be left out, yet null is refused for them. Array lengths do
  // not count the kind: ["clock",5,"UTC"] gives 2, and the seven elements of the last row give 6.
  // Too short an array names the struct it was meant for, while too long a one gives just the
  // number of elements expected.
  expect_outcomes({
      {R"({"type":"clock","now":5})", "missing field `tz`"},
      {R"({"type":"clock","tz":"UTC","locale":"en","now":"5"})", "invalid type: string \"5\", expected i64"},
      {base + R"("utc_offset_min":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {base + R"("utc_offset_min":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {base + R"("utc_offset_min":null})", "invalid type: null, expected i32"},
      {base + R"("transitions":null})", "invalid type: null, expected a sequence"},
      {base + R"("transitions":[5]})", "invalid type: integer `5`, expected struct ZoneTransition"},
      {base + R"("transitions":[{"at":1}]})", "missing field `offset_min`"},
      {base + R"("transitions":[{}]})", "missing field `at`"},
      {base + R"("transitions":[[1]]})",
       "invalid length 1, expected struct ZoneTransition with 2 elements"},
      {base + R"("transitions":[[1,60],[1,60,0]]})", "invalid length 3, expected 2 elements in sequence"},
      {base + R"("transitions":[[1,2147483648]]})", "invalid value: integer `2147483648`, expected i32"},
      {R"(["clock",5,"UTC"])", "invalid length 2, expected struct variant Command::Clock with 5 elements"},
      {R"(["clock",5,"UTC","en",0,[],1])", "invalid length 6, expected 5 elements in sequence"},
  });
}

// Flat kinds made of strings and booleans. Nothing is converted between types, so 0 and "true" are
// refused where a boolean belongs. The kinds with one field also pin the singular wording, "1
// element".
TEST(CommandHostEvents, NotificationsAndPush) {
  // An expected command may leave out a member that was sent at its default value: action is "" in
  // the second row, and notifications is false in the third. Both fields still have to be present
  // in the text, as the failures below show.
  expect_reads({
      {R"({"type":"notification_action","task_id":"T","action":"dismiss"})",
       cmd::NotificationAction{.task_id = "T", .action = "dismiss"}},
      {R"(["notification_action","T",""])", cmd::NotificationAction{.task_id = "T"}},
      {R"({"type":"permission_changed","notifications":false})", cmd::PermissionChanged{}},
  });
  // With the kind not counted, ["permission_changed"] has length 0, and adding true and 1 makes it
  // 2. The register_push_device text without provider lacks token as well; provider, the earlier
  // field, is the one named.
  expect_outcomes({
      {R"({"type":"permission_changed"})", "missing field `notifications`"},
      {R"({"type":"permission_changed","notifications":0})", "invalid type: integer `0`, expected a boolean"},
      {R"(["permission_changed"])",
       "invalid length 0, expected struct variant Command::PermissionChanged with 1 element"},
      {R"(["permission_changed",true,1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["notification_action","T"])",
       "invalid length 1, expected struct variant Command::NotificationAction with 2 elements"},
      {R"({"type":"register_push_device","environment":"e","locale":"en","alerts_allowed":true})",
       "missing field `provider`"},
      {R"({"type":"register_push_device","provider":"p","environment":"e","token":"t","locale":"en","alerts_allowed":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"(["register_push_device","p","e","t","en"])",
       "invalid length 4, expected struct variant Command::RegisterPushDevice with 5 elements"},
  });
}

// add_task has six fields in the order request_id, list_id, title, today, quick, assignee_user_id.
// An object can do with request_id and title, but an array must also hold the place of list_id, or
// the title would be taken for the list.
TEST(CommandTasks, AddTask) {
  // One expected value for both spellings of the options, the object with named members and the
  // nested array, so the two have to read to equal QuickOpts.
  QuickOpts quick;
  quick.kept_labels = {"home"};
  // Positional: recognize_dates is true and strip_dates false, which the array form writes as
  // [true,false]. As the two values differ, a reader that swapped them would fail the row.
  quick.settings = QuickSettings{true, false};
  // A null quick or assignee reads like an absent one, whereas {} is expected as an explicit
  // QuickOpts with its defaults. In ["add_task","r",null,"t"] the null holds the place of list_id,
  // and the three fields after title take their defaults. The title of one space comes back as it
  // was sent, so reading does not trim.
  expect_reads({
      {R"({"type":"add_task","request_id":"r","title":" "})",
       cmd::AddTask{.request_id = "r", .title = " "}},
      {R"({"type":"add_task","request_id":"r","title":"t","quick":null,"assignee_user_id":null})",
       cmd::AddTask{.request_id = "r", .title = "t"}},
      {R"(["add_task","r",null,"t"])", cmd::AddTask{.request_id = "r", .title = "t"}},
      {R"(["add_task","r","L","t",true,{"kept_labels":["home"],"settings":{"recognize_dates":true,"strip_dates":false}},"u"])",
       cmd::AddTask{.request_id = "r", .list_id = "L", .title = "t", .today = true,
                    .quick = quick, .assignee_user_id = "u"}},
      {R"({"type":"add_task","request_id":"r","title":"t","quick":[["home"],[],[true,false]]})",
       cmd::AddTask{.request_id = "r", .title = "t", .quick = quick}},
      {R"({"type":"add_task","request_id":"r","title":"t","quick":{}})",
       cmd::AddTask{.request_id = "r", .title = "t", .quick = QuickOpts{}}},
  });
  // today may be left out but not sent as null, unlike quick and the assignee. Errors inside quick
  // arrive in the words of the inner type, with no mention of quick itself. For manual_due the
  // type member picks the variant first, and then "set" asks for its day. The length 7 in the last
  // row counts the elements of quick and not those of the command; both happen to have six fields,
  // so the message looks the same as for the overlong command above it.
  expect_outcomes({
      {R"({"type":"add_task","request_id":"r"})", "missing field `title`"},
      {R"({"type":"add_task","list_id":"L"})", "missing field `request_id`"},
      {R"({"type":"add_task","request_id":"r","title":"t","today":null})",
       "invalid type: null, expected a boolean"},
      {R"(["add_task","r"])", "invalid length 1, expected struct variant Command::AddTask with 6 elements"},
      // An optional field keeps its place in the array form: here "t" is the list.
      {R"(["add_task","r","t"])", "invalid length 2, expected struct variant Command::AddTask with 6 elements"},
      {R"(["add_task","r",null,"t",false,null,null,1])", "invalid length 7, expected 6 elements in sequence"},
      // The options' own reader has the last word on `quick`.
      {R"({"type":"add_task","request_id":"r","title":"t","quick":5})",
       "invalid type: integer `5`, expected struct QuickOpts"},
      {R"({"type":"add_task","request_id":"r","title":"t","quick":{"kept_labels":"home"}})",
       "invalid type: string \"home\", expected a sequence"},
      {R"({"type":"add_task","request_id":"r","title":"t","quick":{"manual_due":null}})",
       "invalid type: null, expected internally tagged enum ManualDue"},
      {R"({"type":"add_task","request_id":"r","title":"t","quick":{"manual_due":{"type":"set"}}})",
       "missing field `day`"},
      {R"({"type":"add_task","request_id":"r","title":"t","quick":[[],[],null,{"type":"auto"},{"type":"auto"},null,1]})",
       "invalid length 7, expected 6 elements in sequence"},
  });
}

// Within a patch, absent and null both read as unset, while "" is a value that is carried through.
// The patch as a whole is required even when it sets nothing.
TEST(CommandTasks, EditTaskAndItsPatch) {
  // Fixes both ids so that a row states just its patch; edit({}) is the command whose patch sets
  // nothing. These ids must match the ones written in the texts.
  const auto edit = [](TaskPatch p) {
    return cmd::EditTask{.request_id = "r", .task_id = "T", .patch = std::move(p)};
  };
  // Patch fields may be dropped from the end of the array form, so [] is the empty patch and ["x"]
  // sets the title alone. The last row shows the places: is_starred is third and reminder_at
  // fifth, with nulls keeping the places before and between them. list_id is no field of the
  // patch, so it is skipped without an error and the result is still empty.
  expect_reads({
      {R"({"type":"edit_task","request_id":"r","task_id":"T","patch":{}})", edit({})},
      {R"(["edit_task","r","T",[]])", edit({})},
      {R"({"type":"edit_task","request_id":"r","task_id":"T","patch":{"due_date":null,"is_starred":null,"list_id":"L"}})",
       edit({})},
      {R"({"type":"edit_task","request_id":"r","task_id":"T","patch":{"due_date":"","note":""}})",
       edit({.note = "", .due_date = ""})},
      {R"(["edit_task","r","T",["x"]])", edit({.title = "x"})},
      {R"(["edit_task","r","T",[null,null,true,null,"2026-12-19T09:00"]])",
       edit({.is_starred = true, .reminder_at = "2026-12-19T09:00"})},
  });
  // Stops just before the patch, so a row using it supplies the patch member and the brace that
  // closes the command.
  const std::string head = R"({"type":"edit_task","request_id":"r","task_id":"T",)";
  // null is accepted for a field of the patch but not for the patch itself. A null still counts as
  // an occurrence of its field, so title sent as null and then as "x" is a duplicate, and the
  // second does not replace the first. Six nulls are one more than the patch has fields, which
  // makes the length the failure.
  expect_outcomes({
      {R"({"type":"edit_task","request_id":"r","task_id":"T"})", "missing field `patch`"},
      {head + R"("patch":null})", "invalid type: null, expected struct TaskPatch"},
      {head + R"("patch":"x"})", "invalid type: string \"x\", expected struct TaskPatch"},
      {head + R"("patch":{"is_starred":1}})", "invalid type: integer `1`, expected a boolean"},
      {head + R"("patch":{"note":false}})", "invalid type: boolean `false`, expected a string"},
      {head + R"("patch":{"title":null,"title":"x"}})", "duplicate field `title`"},
      {head + R"("patch":[null,null,null,null,null,null]})", "invalid length 6, expected 5 elements in sequence"},
  });
}

// The kinds here do not agree on the name of their target: set_task_assignee, complete_task and
// set_today take task_id, but restore_task and duplicate_task take id. A text with the wrong name
// gets a missing-field error, because a member the kind does not know is skipped in silence.
TEST(CommandTasks, OtherTaskCommands) {
  // assignee_user_id comes last and may be dropped from the array, which gives the same command as
  // leaving it out of the object. A single space is kept as the id, so a blank value is not turned
  // into an unset one.
  expect_reads({
      {R"({"type":"set_task_assignee","request_id":"r","task_id":"T"})",
       cmd::SetTaskAssignee{.request_id = "r", .task_id = "T"}},
      {R"(["set_task_assignee","r","T"])", cmd::SetTaskAssignee{.request_id = "r", .task_id = "T"}},
      {R"(["set_task_assignee","r","T"," "])",
       cmd::SetTaskAssignee{.request_id = "r", .task_id = "T", .assignee_user_id = " "}},
      {R"(["restore_task","r","T"])", cmd::RestoreTask{.request_id = "r", .id = "T"}},
  });
  // A short array is told the full number of fields, even where fewer would do:
  // ["set_task_assignee","r"] is asked for 3 elements, although the reading row above passes with
  // two. One element too many is counted the same way: "r", "T", null and 1 make 4.
  expect_outcomes({
      {R"({"type":"complete_task","request_id":"r","task_id":"T","done":0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"type":"set_today","request_id":"r","task_id":"T"})", "missing field `on`"},
      {R"({"type":"restore_task","request_id":"r","task_id":"T"})", "missing field `id`"},
      {R"({"type":"duplicate_task","request_id":"r","task_id":"T"})", "missing field `id`"},
      {R"(["move_task","r","T"])", "invalid length 2, expected struct variant Command::MoveTask with 3 elements"},
      {R"(["delete_task","r"])", "invalid length 1, expected struct variant Command::DeleteTask with 2 elements"},
      {R"(["set_task_assignee","r"])",
       "invalid length 1, expected struct variant Command::SetTaskAssignee with 3 elements"},
      {R"(["set_task_assignee","r","T",null,1])", "invalid length 4, expected 3 elements in sequence"},
  });
}

// before_id may be left out of an object, but the array form has to carry its place, with null for
// none. This differs from the trailing assignee of set_task_assignee, which can be dropped, so
// being optional does not by itself allow a shorter array.
TEST(CommandTaskOrdering, ReorderRepeatSourceAndStart) {
  // A before_id that is absent or null gives the same command. Contents are not judged while
  // reading: a date of one space and an empty rule both pass. clear_source skips the before_id it
  // has no field for.
  expect_reads({
      {R"({"type":"reorder_task","request_id":"r","task_id":"T"})",
       cmd::ReorderTask{.request_id = "r", .task_id = "T"}},
      {R"({"type":"reorder_task","request_id":"r","task_id":"T","before_id":null})",
       cmd::ReorderTask{.request_id = "r", .task_id = "T"}},
      {R"(["reorder_today","r","T",null])", cmd::ReorderToday{.request_id = "r", .task_id = "T"}},
      {R"(["reorder_today","r","T","U"])",
       cmd::ReorderToday{.request_id = "r", .task_id = "T", .before_id = "U"}},
      {R"({"type":"set_start_date","request_id":"r","id":"T","date":" "})",
       cmd::SetStartDate{.request_id = "r", .id = "T", .date = " "}},
      {R"({"type":"set_repeat","request_id":"r","task_id":"T","rule":""})",
       cmd::SetRepeat{.request_id = "r", .task_id = "T", .rule = ""}},
      {R"({"type":"clear_source","request_id":"r","task_id":"T","before_id":"U"})",
       cmd::ClearSource{.request_id = "r", .task_id = "T"}},
  });
  // With both request_id and task_id missing, request_id is named, as it comes first. Repeating
  // before_id fails even though both values are null, so it is the name that counts and not the
  // value. set_start_date wants id where set_repeat wants task_id. clear_source has two fields, so
  // the null that would fill before_id for reorder_task is one element too many here.
  expect_outcomes({
      {R"({"type":"reorder_task","request_id":"r"})", "missing field `task_id`"},
      {R"({"type":"reorder_task","before_id":"U"})", "missing field `request_id`"},
      {R"({"type":"reorder_task","request_id":"r","task_id":null})", "invalid type: null, expected a string"},
      {R"({"type":"reorder_today","request_id":"r","task_id":"T","before_id":null,"before_id":null})",
       "duplicate field `before_id`"},
      {R"(["reorder_task","r","T"])", "invalid length 2, expected struct variant Command::ReorderTask with 3 elements"},
      {R"({"type":"set_start_date","request_id":"r","task_id":"T","date":"2026-12-19"})", "missing field `id`"},
      {R"({"type":"set_repeat","request_id":"r","task_id":"T","rule":5})", "invalid type: integer `5`, expected a string"},
      {R"(["set_repeat","r","T"])", "invalid length 2, expected struct variant Command::SetRepeat with 3 elements"},
      {R"(["clear_source","r","T",null])", "invalid length 3, expected 2 elements in sequence"},
  });
}

// add_step takes a task_id, while the kinds that act on an existing step take a step_id. move_step
// follows the rule of reorder_task: before_id is free to be absent from an object but needs its
// place in an array.
TEST(CommandSteps, ReadAndFail) {
  // The empty title and the false done equal the defaults, so the expected commands leave them
  // out. done is required in the text all the same, as the failures below show.
  expect_reads({
      {R"({"type":"add_step","request_id":"r","task_id":"T","title":""})",
       cmd::AddStep{.request_id = "r", .task_id = "T"}},
      {R"(["set_step_done","r","S",false])", cmd::SetStepDone{.request_id = "r", .step_id = "S"}},
      {R"({"type":"move_step","request_id":"r","step_id":"S"})", cmd::MoveStep{.request_id = "r", .step_id = "S"}},
      {R"(["move_step","r","S",null])", cmd::MoveStep{.request_id = "r", .step_id = "S"}},
  });
  // Three incomplete set_step_done texts fix the order of complaints: with no fields request_id is
  // named, with that one present step_id, and with both present done. done accepts JSON booleans
  // alone, so 0, "true" and null are refused. An add_step given step_id is told that task_id is
  // missing, since the stray name is passed over.
  expect_outcomes({
      {R"({"type":"set_step_done","request_id":"r","step_id":"S","done":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"set_step_done","request_id":"r","step_id":"S","done":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"set_step_done","request_id":"r","step_id":"S"})", "missing field `done`"},
      {R"({"type":"set_step_done"})", "missing field `request_id`"},
      {R"({"type":"set_step_done","request_id":"r"})", "missing field `step_id`"},
      {R"(["set_step_done","r","S",0])", "invalid type: integer `0`, expected a boolean"},
      {R"({"type":"delete_step","request_id":"r","step_id":null})", "invalid type: null, expected a string"},
      {R"({"type":"add_step","request_id":"r","step_id":"T","title":"x"})", "missing field `task_id`"},
      {R"({"type":"move_step","request_id":"r","step_id":"S","before_id":null,"before_id":null})",
       "duplicate field `before_id`"},
      {R"(["move_step","r","S"])", "invalid length 2, expected struct variant Command::MoveStep with 3 elements"},
      {R"(["delete_step","r","S",1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["promote_step","r","S",1])", "invalid length 3, expected 2 elements in sequence"},
  });
}

// Lists are addressed by id in set_list_theme, duplicate_list and restore_list, but by list_id in
// rename_list and move_list_to_group. Mixing these up shows as a missing field, so the rows pin
// which name belongs to which kind.
TEST(CommandLists, ListsGroupsAndHomeOrder) {
  // duplicate_list reads from an array with or without its last element, while set_list_theme is
  // given at least a null there. A theme that names nothing known is kept as text, so reading does
  // not look it up. The group_id "" is expected back as "", and rename_group skips collapsed,
  // which is a field of set_group_collapsed.
  expect_reads({
      {R"({"type":"add_list","request_id":"r","title":""})", cmd::AddList{.request_id = "r"}},
      {R"({"type":"set_list_theme","request_id":"r","id":"L"})", cmd::SetListTheme{.request_id = "r", .id = "L"}},
      {R"(["set_list_theme","r","L",null])", cmd::SetListTheme{.request_id = "r", .id = "L"}},
      {R"({"type":"set_list_theme","request_id":"r","id":"L","theme":"no such theme"})",
       cmd::SetListTheme{.request_id = "r", .id = "L", .theme = "no such theme"}},
      {R"({"type":"move_list_to_group","request_id":"r","list_id":"L","group_id":""})",
       cmd::MoveListToGroup{.request_id = "r", .list_id = "L", .group_id = ""}},
      {R"(["duplicate_list","r","L"])", cmd::DuplicateList{.request_id = "r", .id = "L"}},
      {R"(["duplicate_list","r","L",null])", cmd::DuplicateList{.request_id = "r", .id = "L"}},
      {R"(["set_group_collapsed","r","G",true])",
       cmd::SetGroupCollapsed{.request_id = "r", .group_id = "G", .collapsed = true}},
      {R"({"type":"rename_group","request_id":"r","group_id":"G","title":"t","collapsed":true})",
       cmd::RenameGroup{.request_id = "r", .group_id = "G", .title = "t"}},
  });
  // Member names match by exact case: Title does not fill title, which therefore counts as
  // missing. Two kinds with three fields each fail at different lengths:
  // ["set_list_theme","r","L"] is short at 2 because theme needs its place, but duplicate_list
  // passes with two values and is short at 1. A before_id sent first as null and then as "M" is
  // refused as a duplicate, so the later value does not win.
  expect_outcomes({
      {R"({"type":"add_list","request_id":"r"})", "missing field `title`"},
      {R"({"type":"add_list"})", "missing field `request_id`"},
      {R"({"type":"add_list","request_id":"r","Title":"t"})", "missing field `title`"},
      {R"({"type":"set_group_collapsed","request_id":"r","group_id":"G"})", "missing field `collapsed`"},
      {R"({"type":"set_group_collapsed","request_id":"r"})", "missing field `group_id`"},
      {R"({"type":"set_group_collapsed","request_id":"r","group_id":"G","collapsed":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"set_group_collapsed","request_id":"r","group_id":"G","collapsed":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["set_group_collapsed","r","G",null])", "invalid type: null, expected a boolean"},
      {R"(["duplicate_list","r"])", "invalid length 1, expected struct variant Command::DuplicateList with 3 elements"},
      {R"(["set_list_theme","r","L"])", "invalid length 2, expected struct variant Command::SetListTheme with 3 elements"},
      {R"(["move_list_to_group","r","L"])",
       "invalid length 2, expected struct variant Command::MoveListToGroup with 3 elements"},
      {R"(["move_home_item","r","L"])", "invalid length 2, expected struct variant Command::MoveHomeItem with 3 elements"},
      {R"({"type":"move_home_item","request_id":"r","id":"L","before_id":null,"before_id":"M"})",
       "duplicate field `before_id`"},
      {R"({"type":"restore_list","request_id":"r","list_id":"L"})", "missing field `id`"},
      {R"({"type":"duplicate_list","request_id":"r","list_id":"L"})", "missing field `id`"},
      {R"({"type":"rename_list","request_id":"r","id":"L","title":"t"})", "missing field `list_id`"},
  });
}

// An edit may name its target and little else, as its other fields are optional. The kinds that
// add or tag are stricter: add_link must have a title and tag_task a name, though either may be an
// empty string only where a row below shows it.
TEST(CommandLabels, LabelsLinksAndNoteConflicts) {
  // edit_label with nothing but its target is a valid command that carries no change, and a color
  // of "" is expected back as "". The url "no scheme" passes, so reading does not check that it is
  // an address. For add_label, a color left out of the object equals a null in the array.
  expect_reads({
      {R"({"type":"add_label","request_id":"r","name":"n"})", cmd::AddLabel{.request_id = "r", .name = "n"}},
      {R"(["add_label","r","n",null])", cmd::AddLabel{.request_id = "r", .name = "n"}},
      {R"({"type":"edit_label","request_id":"r","label_id":"B"})", cmd::EditLabel{.request_id = "r", .label_id = "B"}},
      {R"({"type":"edit_label","request_id":"r","label_id":"B","color":""})",
       cmd::EditLabel{.request_id = "r", .label_id = "B", .color = ""}},
      {R"({"type":"edit_link","request_id":"r","link_id":"K","url":"u"})",
       cmd::EditLink{.request_id = "r", .link_id = "K", .url = "u"}},
      {R"({"type":"add_link","request_id":"r","task_id":"T","url":"no scheme","title":""})",
       cmd::AddLink{.request_id = "r", .task_id = "T", .url = "no scheme"}},
  });
  // tag_task needs name even when label_id is given. Lacking both request_id and label_id,
  // edit_label names request_id. The same three values after the kind fail in opposite ways:
  // edit_link has four fields and finds them one short, while delete_link has two and finds them
  // one over.
  expect_outcomes({
      {R"({"type":"add_label","request_id":"r","name":null})", "invalid type: null, expected a string"},
      {R"({"type":"edit_label","request_id":"r","label_id":"B","color":null,"color":null})",
       "duplicate field `color`"},
      {R"({"type":"edit_label","request_id":"r","name":"n"})", "missing field `label_id`"},
      {R"({"type":"edit_label","name":"n"})", "missing field `request_id`"},
      {R"({"type":"tag_task","request_id":"r","task_id":"T","label_id":"B"})", "missing field `name`"},
      {R"({"type":"add_link","request_id":"r","task_id":"T","url":"u"})", "missing field `title`"},
      {R"({"type":"resolve_note_conflict","request_id":"r","conflict_id":"N"})", "missing field `restore`"},
      {R"({"type":"resolve_note_conflict","request_id":"r","conflict_id":"N","restore":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"resolve_note_conflict","request_id":"r","conflict_id":"N","restore":null})",
       "invalid type: null, expected a boolean"},
      {R"(["add_label","r","n"])", "invalid length 2, expected struct variant Command::AddLabel with 3 elements"},
      {R"(["edit_link","r","K",null])", "invalid length 3, expected struct variant Command::EditLink with 4 elements"},
      {R"(["delete_link","r","K",null])", "invalid length 3, expected 2 elements in sequence"},
  });
}

// set_setting takes a boolean value and set_device_setting a string, and neither converts from the
// other. The remaining kinds pin which fields of sorting, prompts and searches may be left out.
TEST(CommandSettings, SettingsSortsPromptAndSearches) {
  // Keys are not looked up while reading, so no_such_key passes. by may be absent from the object,
  // but the array needs a null in its place because reverse comes after it. Where reverse is false
  // or text is "", the expected command leaves the member out, as those are the defaults.
  expect_reads({
      {R"({"type":"set_device_setting","request_id":"r","key":"no_such_key","value":"true"})",
       cmd::SetDeviceSetting{.request_id = "r", .key = "no_such_key", .value = "true"}},
      {R"({"type":"set_sort","request_id":"r","list_id":"L","reverse":false})",
       cmd::SetSort{.request_id = "r", .list_id = "L"}},
      {R"(["set_sort","r","L",null,true])", cmd::SetSort{.request_id = "r", .list_id = "L", .reverse = true}},
      {R"({"type":"set_sort","request_id":"r","list_id":"L","by":"","reverse":false})",
       cmd::SetSort{.request_id = "r", .list_id = "L", .by = ""}},
      {R"({"type":"dismiss_plan_prompt","request_id":"r"})", cmd::DismissPlanPrompt{.request_id = "r"}},
      {R"(["add_recent_search","r",""])", cmd::AddRecentSearch{.request_id = "r"}},
  });
  // The text "true" is no boolean and the boolean true is no text, so the two setting kinds refuse
  // each other's values. Sending value twice fails although both are valid strings, so neither
  // wins. reverse has to be stated: leaving it out and sending null both fail, but with different
  // messages. In the array form, "r", "L" and null are three of the four elements set_sort needs.
  expect_outcomes({
      {R"({"type":"set_setting","request_id":"r","key":"k","value":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"set_setting","request_id":"r","key":"k","value":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"set_device_setting","request_id":"r","key":"k","value":true})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"type":"set_device_setting","request_id":"r","key":"k","value":"a","value":"b"})",
       "duplicate field `value`"},
      {R"({"type":"set_sort","request_id":"r","list_id":"L"})", "missing field `reverse`"},
      {R"({"type":"set_sort","request_id":"r"})", "missing field `list_id`"},
      {R"({"type":"set_sort","request_id":"r","list_id":"L","reverse":null})", "invalid type: null, expected a boolean"},
      {R"(["set_sort","r","L",null])", "invalid length 3, expected struct variant Command::SetSort with 4 elements"},
      {R"(["dismiss_plan_prompt"])",
       "invalid length 0, expected struct variant Command::DismissPlanPrompt with 1 element"},
      {R"({"type":"clear_recent_searches"})", "missing field `request_id`"},
      {R"({"type":"add_recent_search","request_id":"r"})", "missing field `text`"},
  });
}

// Fields that can be left out fall into two groups here. Defaulted ones, such as force, may be
// absent but not null; optional ones, such as access, accept null too. Array forms differ as well:
// sign_out may be the bare kind, while secrets_loaded has to send both its places.
TEST(CommandAccount, DefaultedBodies) {
  // Force with a capital is an unknown member and is skipped; had it been matched, the command
  // would carry force true and differ from the expected one. 4294967295 is the largest u32, and a
  // null session_epoch reads like an absent one. start_oauth has five fields, of which the array
  // may drop the last two. "Apple" and "Upload" come back in the case they were sent, so reading
  // does not judge such names.
  expect_reads({
      {R"({"type":"sign_out"})", cmd::SignOut{}},
      {R"(["sign_out"])", cmd::SignOut{}},
      {R"({"type":"sign_out","Force":true})", cmd::SignOut{}},
      {R"(["sign_out","r",true])", cmd::SignOut{.request_id = "r", .force = true}},
      {R"(["delete_account"])", cmd::DeleteAccount{}},
      {R"({"type":"cancel_sign_in"})", cmd::CancelSignIn{}},
      {R"({"type":"secrets_loaded"})", cmd::SecretsLoaded{}},
      {R"({"type":"secrets_loaded","refresh":null,"access":null})", cmd::SecretsLoaded{}},
      {R"(["secrets_loaded",null,null])", cmd::SecretsLoaded{}},
      {R"({"type":"secrets_loaded","access":""})", cmd::SecretsLoaded{.access = ""}},
      {R"({"type":"verify_email_code","request_id":"r","code":"c"})",
       cmd::VerifyEmailCode{.request_id = "r", .code = "c"}},
      {R"(["start_oauth","r","Apple","x:/cb"])",
       cmd::StartOAuth{.request_id = "r", .provider = "Apple", .redirect_uri = "x:/cb"}},
      {R"({"type":"finish_sign_in","request_id":"r","choice":"Upload"})",
       cmd::FinishSignIn{.request_id = "r", .choice = "Upload"}},
      {R"({"type":"web_session_loaded"})", cmd::WebSessionLoaded{}},
      {R"(["web_session_loaded","r",null])", cmd::WebSessionLoaded{.request_id = "r"}},
      {R"({"type":"web_session_loaded","session_epoch":4294967295,"user_id":null})",
       cmd::WebSessionLoaded{.session_epoch = 4294967295u}},
      {R"({"type":"web_session_loaded","session_epoch":null})", cmd::WebSessionLoaded{}},
      {R"({"type":"signed_in","refresh":"R","access":"A","user_id":"u","email":"e","account_state":"synced","name_suffix":""})",
       cmd::SignedIn{.refresh = "R", .access = "A", .user_id = "u", .email = "e", .account_state = "synced"}},
  });
  // A short array reports the place of the first field that needed an element and found none,
  // which can exceed the number sent. The request_id of web_session_loaded can default, so an
  // empty body moves on to the second field and reports 1, the same as when "r" is sent.
  // secrets_loaded cannot skip its first field and reports 0. For session_epoch, 4294967296 and -1
  // are integers out of range and give "invalid value", while 1.5 and "1" are of the wrong type.
  expect_outcomes({
      {R"({"type":"sign_out","force":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"sign_out","force":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"sign_out","force":true,"force":true})", "duplicate field `force`"},
      {R"({"type":"delete_account","request_id":null})", "invalid type: null, expected a string"},
      {R"(["sign_out","r",true,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["delete_account","r",1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["secrets_loaded"])", "invalid length 0, expected struct variant Command::SecretsLoaded with 2 elements"},
      {R"(["secrets_loaded","R"])", "invalid length 1, expected struct variant Command::SecretsLoaded with 2 elements"},
      {R"({"type":"verify_email_code","request_id":"r","code":"c","platform":null})",
       "invalid type: null, expected a string"},
      {R"(["start_oauth","r","apple"])", "invalid length 2, expected struct variant Command::StartOAuth with 5 elements"},
      {R"(["web_session_loaded"])", "invalid length 1, expected struct variant Command::WebSessionLoaded with 5 elements"},
      {R"(["web_session_loaded","r"])", "invalid length 1, expected struct variant Command::WebSessionLoaded with 5 elements"},
      {R"({"type":"web_session_loaded","session_epoch":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"web_session_loaded","session_epoch":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"web_session_loaded","session_epoch":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"web_session_loaded","session_epoch":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"type":"web_session_loaded","expired":null})", "invalid type: null, expected a boolean"},
  });
}

// Checks which fields have a number hidden when it turns up where text belongs. The wording around
// the number stays the same, so the error still tells what was expected.
TEST(CommandAccount, SignInFieldsAndCredentials) {
  // Redaction goes by field: the numbers sent for email and account_state are shown, while those
  // for code, refresh, access, refresh_token, csrf and callback_url are replaced. The sort of
  // number is still told, so 1.5e300 is called floating point and -7 an integer. The signed_in
  // text with a numeric refresh also lacks fields that are required, yet the type error is
  // reported, because a value is read before missing fields are looked for.
  expect_outcomes({
      {R"({"type":"signed_in"})", "missing field `refresh`"},
      {R"({"type":"signed_in","refresh":"R","access":"A","user_id":"u","email":"e","account_state":"s"})",
       "missing field `name_suffix`"},
      {R"({"type":"signed_in","refresh":"R","access":"A","user_id":"u","email":"e","account_state":2,"name_suffix":""})",
       "invalid type: integer `2`, expected a string"},
      {R"({"type":"request_email_code","request_id":"r"})", "missing field `email`"},
      {R"({"type":"request_email_code","request_id":"r","email":5})", "invalid type: integer `5`, expected a string"},
      // A credential sent as a number is not echoed back.
      {R"({"type":"verify_email_code","request_id":"r","code":123456})",
       "invalid type: integer `<redacted>`, expected a string"},
      {R"({"type":"signed_in","refresh":1.5e300})", "invalid type: floating point `<redacted>`, expected a string"},
      {R"({"type":"secrets_loaded","access":-7})", "invalid type: integer `<redacted>`, expected a string"},
      {R"({"type":"exchange_web_session","request_id":"r","refresh_token":987})",
       "invalid type: integer `<redacted>`, expected a string"},
      {R"({"type":"web_session_loaded","csrf":42})", "invalid type: integer `<redacted>`, expected a string"},
      {R"({"type":"finish_oauth","request_id":"r","callback_url":7})",
       "invalid type: integer `<redacted>`, expected a string"},
      // Other kinds carry nothing secret and read as usual.
      {R"({"type":"verify_email_code","request_id":"r","code":null})", "invalid type: null, expected a string"},
      {R"({"type":"verify_email_code","request_id":"r","code":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"type":"signed_in","refresh":["R"]})", "invalid type: sequence, expected a string"},
  });
}

// use_mine and send_anyway have the same three fields, and both insist on confirmed, so a text
// that does not mention it is an error and never reads as false.
TEST(CommandSync, DeadChangesAndDownloads) {
  // An explicit false for confirmed and an empty op_id equal the defaults and are left out of the
  // expected commands; the row with true shows that the flag is carried over. redownload has no
  // list_id, so that member is skipped and the command is the same as without it.
  expect_reads({
      {R"({"type":"use_mine","request_id":"r","op_id":"O","confirmed":false})",
       cmd::UseMine{.request_id = "r", .op_id = "O"}},
      {R"({"type":"send_anyway","request_id":"r","op_id":"O","confirmed":false})",
       cmd::SendAnyway{.request_id = "r", .op_id = "O"}},
      {R"(["use_mine","r","O",true])", cmd::UseMine{.request_id = "r", .op_id = "O", .confirmed = true}},
      {R"({"type":"copy_dead_to_tasks","request_id":"r","op_id":""})", cmd::CopyDeadToTasks{.request_id = "r"}},
      {R"({"type":"redownload","request_id":"r","list_id":"L"})", cmd::Redownload{.request_id = "r"}},
  });
  // confirmed has no fallback in either form: absent from the object, sent as null or cut from the
  // array, it fails. op_id sent twice is a duplicate even though the values are equal. An unknown
  // member is skipped in an object, but an array has no names to skip by, so a second value for
  // redownload is an error.
  expect_outcomes({
      {R"({"type":"use_mine","request_id":"r","op_id":"O"})", "missing field `confirmed`"},
      {R"({"type":"send_anyway","request_id":"r","op_id":"O","confirmed":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"send_anyway","request_id":"r","op_id":"O","confirmed":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"use_mine","op_id":"O"})", "missing field `request_id`"},
      {R"(["use_mine","r","O"])", "invalid length 2, expected struct variant Command::UseMine with 3 elements"},
      {R"({"type":"discard_dead","request_id":"r","op_id":"O","op_id":"O"})", "duplicate field `op_id`"},
      {R"({"type":"redownload"})", "missing field `request_id`"},
      {R"({"type":"load_older","request_id":"r","list_id":7})", "invalid type: integer `7`, expected a string"},
      {R"(["redownload","r",1])", "invalid length 2, expected 1 element in sequence"},
  });
}

// import_start has its fields in the order request_id, return_to, tz, label_colors. A required
// field thus follows one with a default, which decides both how short an array may be and which
// length a failure reports.
TEST(CommandImports, StartAndFollowUps) {
  // tz must be sent but may be "", which equals the default and is left out of the expected
  // command. In the array, return_to has to be written to get to tz, while label_colors may be
  // dropped from the end. callback_url is not checked for being an address, and import_confirm
  // skips the job_id.
  expect_reads({
      {R"({"type":"import_start","request_id":"r","tz":""})", cmd::ImportStart{.request_id = "r"}},
      {R"(["import_start","r","x:/back","UTC"])",
       cmd::ImportStart{.request_id = "r", .return_to = "x:/back", .tz = "UTC"}},
      {R"({"type":"import_callback","request_id":"r","callback_url":"not an address"})",
       cmd::ImportCallback{.request_id = "r", .callback_url = "not an address"}},
      {R"({"type":"import_confirm","request_id":"r","job_id":"J"})", cmd::ImportConfirm{.request_id = "r"}},
  });
  // return_to and label_colors may be absent yet refuse null, so they have a default and are not
  // optional values. With no values, request_id is missed at place 0. With "r" alone, return_to
  // defaults at place 1 and tz is missed at place 2, which is the same length as when return_to is
  // sent.
  expect_outcomes({
      {R"({"type":"import_start","request_id":"r"})", "missing field `tz`"},
      {R"({"type":"import_start","return_to":"x"})", "missing field `request_id`"},
      {R"({"type":"import_start","request_id":"r","tz":"UTC","return_to":null})", "invalid type: null, expected a string"},
      {R"({"type":"import_start","request_id":"r","tz":"UTC","label_colors":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"import_start","request_id":"r","tz":"UTC","label_colors":true,"label_colors":true})",
       "duplicate field `label_colors`"},
      // The defaulted return_to before tz still counts in the position.
      {R"(["import_start"])", "invalid length 0, expected struct variant Command::ImportStart with 4 elements"},
      {R"(["import_start","r"])", "invalid length 2, expected struct variant Command::ImportStart with 4 elements"},
      {R"(["import_start","r","x:/back"])", "invalid length 2, expected struct variant Command::ImportStart with 4 elements"},
      {R"(["import_start","r","","UTC",false,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"import_callback","request_id":"r"})", "missing field `callback_url`"},
      {R"({"type":"import_confirm"})", "missing field `request_id`"},
      {R"(["import_dismiss"])", "invalid length 0, expected struct variant Command::ImportDismiss with 1 element"},
  });
}

// Both disconnect kinds read without a request_id, but answer_question requires one. As request_id
// is the first field of disconnect_agent, its array form cannot make use of that.
TEST(CommandAgents, DisconnectsAndAnswers) {
  // An object can leave out request_id, but an array has to fill its place to reach id; a single
  // value would be taken for the request_id. remove_added may be dropped at the end. An id sent
  // with disconnect_all_agents is skipped and does not narrow the command. The empty answer equals
  // the default.
  expect_reads({
      {R"({"type":"disconnect_agent","id":"A"})", cmd::DisconnectAgent{.id = "A"}},
      {R"(["disconnect_agent","r","A"])", cmd::DisconnectAgent{.request_id = "r", .id = "A"}},
      {R"({"type":"disconnect_all_agents","id":"A"})", cmd::DisconnectAllAgents{}},
      {R"(["disconnect_all_agents"])", cmd::DisconnectAllAgents{}},
      {R"({"type":"answer_question","request_id":"r","task_id":"T","answer":""})",
       cmd::AnswerQuestion{.request_id = "r", .task_id = "T"}},
  });
  // Both short disconnect_agent arrays report 1. With no values, request_id takes its default and
  // id is missed at place 1; with "r", the first place is filled and id is missed at the same
  // spot. request_id and remove_added can be absent but not null. answer_question with no fields
  // names request_id, and with the ids present it names answer.
  expect_outcomes({
      {R"({"type":"disconnect_agent","request_id":null,"id":"A"})", "invalid type: null, expected a string"},
      {R"({"type":"disconnect_agent","request_id":"r"})", "missing field `id`"},
      {R"({"type":"disconnect_agent","id":"A","remove_added":null})", "invalid type: null, expected a boolean"},
      {R"(["disconnect_agent"])", "invalid length 1, expected struct variant Command::DisconnectAgent with 3 elements"},
      {R"(["disconnect_agent","r"])", "invalid length 1, expected struct variant Command::DisconnectAgent with 3 elements"},
      {R"(["disconnect_all_agents","r",1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"answer_question","request_id":"r","task_id":"T"})", "missing field `answer`"},
      {R"({"type":"answer_question"})", "missing field `request_id`"},
  });
}

// add_attachment describes a file with five fields, and the array must give each of them. The
// kinds that act on an existing attachment take id, and a task_id sent along is skipped.
TEST(CommandAttachments, ReadAndFail) {
  // The spaces around the name and a mime of nothing but blanks come through unchanged, so reading
  // neither trims nor asks for content. An empty id passes as well and equals the default.
  expect_reads({
      {R"({"type":"delete_attachment","request_id":"r","id":"F","task_id":"T"})",
       cmd::DeleteAttachment{.request_id = "r", .id = "F"}},
      {R"({"type":"restore_attachment","request_id":"r","id":""})", cmd::RestoreAttachment{.request_id = "r"}},
      {R"(["add_attachment","r","T"," a ","  ","/p"])",
       cmd::AddAttachment{.request_id = "r", .task_id = "T", .name = " a ", .mime = "  ", .source_path = "/p"}},
  });
  // The second text lacks mime as well as task_id, and the earlier field is named. The 7 sent for
  // id is shown in the message, unlike the numbers sent for credentials. An id repeated with the
  // same value is still a duplicate.
  expect_outcomes({
      {R"({"type":"add_attachment","request_id":"r","task_id":"T","name":"n","mime":"m"})",
       "missing field `source_path`"},
      {R"({"type":"add_attachment","request_id":"r","name":"n","source_path":"/p"})", "missing field `task_id`"},
      {R"(["add_attachment","r","T","n","m"])",
       "invalid length 4, expected struct variant Command::AddAttachment with 5 elements"},
      {R"(["add_attachment","r","T","n","m","/p",1])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"open_attachment","id":null})", "invalid type: null, expected a string"},
      {R"({"type":"open_attachment","id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"retry_attachment_upload","id":"F","id":"F"})", "duplicate field `id`"},
  });
}

// quota_exceeded is an optional boolean, so it can be unset, true or false, and unset is not the
// same as false. retryable beside it is a plain boolean and must be sent.
TEST(CommandFileTransfers, ReadAndFail) {
  // std::nullopt stands for a failure that said nothing about the quota. attachment_id and
  // retryable are fixed, so the texts compared with this must send "F" and true.
  const auto failed = [](std::optional<bool> quota) {
    return cmd::FileTransferFailed{.attachment_id = "F", .retryable = true, .quota_exceeded = quota};
  };
  // The first four texts spell one and the same command: quota_exceeded absent or null, in the
  // object and in the array. Its place may be dropped from the array, unlike before_id in
  // move_step, which has to be sent. file_downloaded skips a request_id, as it has no such field,
  // and an empty attachment_id equals the default.
  expect_reads({
      {R"({"type":"file_transfer_failed","attachment_id":"F","retryable":true})", failed(std::nullopt)},
      {R"({"type":"file_transfer_failed","attachment_id":"F","retryable":true,"quota_exceeded":null})",
       failed(std::nullopt)},
      {R"(["file_transfer_failed","F",true])", failed(std::nullopt)},
      {R"(["file_transfer_failed","F",true,null])", failed(std::nullopt)},
      {R"(["file_transfer_failed","F",true,true])", failed(true)},
      {R"({"type":"file_downloaded","attachment_id":"F","request_id":"r"})", cmd::FileDownloaded{.attachment_id = "F"}},
      {R"({"type":"file_open_failed","attachment_id":""})", cmd::FileOpenFailed{}},
  });
  // null is refused for retryable but accepted for quota_exceeded, which in turn refuses 1.
  // quota_exceeded sent as null and then as true is still a duplicate.
  // ["file_transfer_failed","F"] fails at retryable, place 1, and is asked for 3 elements although
  // two would pass. file_uploaded takes attachment_id, so a text with id counts as lacking it.
  expect_outcomes({
      {R"({"type":"file_transfer_failed","attachment_id":"F"})", "missing field `retryable`"},
      {R"({"type":"file_transfer_failed","attachment_id":"F","retryable":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"file_transfer_failed","attachment_id":"F","retryable":true,"quota_exceeded":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"file_transfer_failed","quota_exceeded":true})", "missing field `attachment_id`"},
      {R"({"type":"file_transfer_failed","attachment_id":"F","retryable":true,"quota_exceeded":null,"quota_exceeded":true})",
       "duplicate field `quota_exceeded`"},
      {R"(["file_transfer_failed"])", "invalid length 0, expected struct variant Command::FileTransferFailed with 3 elements"},
      {R"(["file_transfer_failed","F"])", "invalid length 1, expected struct variant Command::FileTransferFailed with 3 elements"},
      {R"({"type":"file_uploaded","id":"F"})", "missing field `attachment_id`"},
      {R"(["file_uploaded","F","G"])", "invalid length 2, expected 1 element in sequence"},
  });
}

// Covers kinds that read from their bare name, such as set_pending_join_token, next to ones that
// need each field up to the last, such as change_member_role. Tokens are taken as plain text.
TEST(CommandSharing, LinksMembersAndTokens) {
  // For set_pending_join_token a missing token, a null and the bare array all give the same
  // command. A token keeps the spaces around it, and an empty one is accepted by join_share_link.
  // replace_link_id may be left off the array or sent as null.
  expect_reads({
      {R"({"type":"set_pending_join_token"})", cmd::SetPendingJoinToken{}},
      {R"(["set_pending_join_token"])", cmd::SetPendingJoinToken{}},
      {R"({"type":"set_pending_join_token","token":null})", cmd::SetPendingJoinToken{}},
      {R"({"type":"dismiss_share_error"})", cmd::DismissShareError{}},
      {R"(["create_share_link","r","L"])", cmd::CreateShareLink{.request_id = "r", .list_id = "L"}},
      {R"({"type":"create_share_link","request_id":"r","list_id":"L","replace_link_id":null})",
       cmd::CreateShareLink{.request_id = "r", .list_id = "L"}},
      {R"({"type":"preview_share_link","token":"  t  "})", cmd::PreviewShareLink{.token = "  t  "}},
      {R"({"type":"join_share_link","token":""})", cmd::JoinShareLink{}},
  });
  // change_member_role without list_id and role names list_id; once that is sent, role is named.
  // create_share_link needs its first two values and takes three at most, so one value is short at
  // place 1 and four are too many. The 3 sent as replace_link_id is shown in the message.
  expect_outcomes({
      {R"(["dismiss_share_error","L","M"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["create_share_link","r"])", "invalid length 1, expected struct variant Command::CreateShareLink with 3 elements"},
      {R"(["create_share_link","r","L",null,1])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"create_share_link","request_id":"r","list_id":"L","replace_link_id":3})",
       "invalid type: integer `3`, expected a string"},
      {R"({"type":"change_member_role","user_id":"u"})", "missing field `list_id`"},
      {R"({"type":"change_member_role","list_id":"L","user_id":"u"})", "missing field `role`"},
      {R"(["change_member_role","L","u"])",
       "invalid length 2, expected struct variant Command::ChangeMemberRole with 3 elements"},
      {R"(["leave_shared_list"])", "invalid length 0, expected struct variant Command::LeaveSharedList with 1 element"},
  });
}

// An enumeration value can be written as its bare name, or as an object with that name as its
// single key and a payload that holds nothing. The same rules are checked for two enumerations,
// and an unknown name is answered with the accepted ones.
TEST(CommandSharing, PlainEnumerations) {
  // Fixes the other fields to what the prefix m sends, so a row compares just the enumerator that
  // was read.
  const auto mode = [](ListNotificationMode m) {
    return cmd::SetListNotificationMode{.request_id = "r", .list_id = "L", .mode = m};
  };
  // The same for roles: "L" and "u" match the prefix r and the array row.
  const auto role = [](MemberRole r) {
    return cmd::ChangeMemberRole{.list_id = "L", .user_id = "u", .role = r};
  };
  // This prefix and the next end right after a colon, so a row appends the value and then the
  // brace that closes the command. In {"off":null}} the first closing brace therefore ends the
  // value and the second the command.
  const std::string m = R"({"type":"set_list_notification_mode","request_id":"r","list_id":"L","mode":)";
  const std::string r = R"({"type":"change_member_role","list_id":"L","user_id":"u","role":)";
  // off_null and off_empty differ in the payload alone. owner wraps a valid name in an array, a
  // shape that is fine for a whole command but not for an enumeration, so it is used among the
  // failures.
  const std::string mode_text = m + R"("assigned"})", off_null = m + R"({"off":null}})",
                    off_empty = m + R"({"off":{}}})", viewer = r + R"("viewer"})", owner = r + R"(["owner"]})";
  // A payload of null or {} counts as empty, so both give Off. In the array form of a command, the
  // name simply stands in the place of role.
  expect_reads({
      {mode_text, mode(ListNotificationMode::Assigned)},
      {off_null, mode(ListNotificationMode::Off)},
      {off_empty, mode(ListNotificationMode::Off)},
      {viewer, role(MemberRole::Viewer)},
      {R"(["change_member_role","L","u","owner"])", role(MemberRole::Owner)},
  });
  // The opposite direction, from enumerator to name. The result is the lower-case spelling that
  // reading accepts: "assigned" is read in a row above, and "editor" is among the roles listed by
  // the error below.
  EXPECT_EQ(json::plain_enum_name(MemberRole::Editor), "editor");
  EXPECT_EQ(json::plain_enum_name(ListNotificationMode::Assigned), "assigned");
  // Names match by exact case. As a payload, [] is refused although {} passes, and {"x":1} is
  // refused because it holds something. An object must have a single key, so {} as the value
  // itself fails, and so do two keys even when both are valid names. Numbers, null and arrays are
  // turned down before any name is considered.
  expect_outcomes({
      {m + R"("Assigned"})", "unknown variant `Assigned`, expected one of `all`, `assigned`, `off`"},
      {r + R"("Viewer"})", "unknown variant `Viewer`, expected one of `owner`, `editor`, `viewer`"},
      {m + R"({"off":true}})", "invalid type: boolean `true`, expected unit"},
      {m + R"({"off":[]}})", "invalid type: sequence, expected unit"},
      {m + R"({"off":{"x":1}}})", "invalid type: map, expected unit"},
      // The name is judged before the payload.
      {m + R"({"Off":true}})", "unknown variant `Off`, expected one of `all`, `assigned`, `off`"},
      {m + R"({}})", "invalid value: map, expected map with a single key"},
      {m + R"({"all":null,"off":null}})", "invalid value: map, expected map with a single key"},
      {m + R"(1})", "invalid type: integer `1`, expected string or map"},
      {m + R"(null})", "invalid type: null, expected string or map"},
      {owner, "invalid type: sequence, expected string or map"},
      {r + R"(5})", "invalid type: integer `5`, expected string or map"},
  });
}

}  // namespace
}  // namespace bx
