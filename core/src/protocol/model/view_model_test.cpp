/*
 * Pins the exact JSON text of the view models and of a single task row, so that a renamed key, a
 * moved member or a switch between null and left out fails a test. Most tests fill a model, pass
 * it through write_view_model and compare the whole string. One test instead collects the tag of
 * each variant alternative and checks the list against a golden file. The models here pass a null
 * keep, because their texts are literals or locals that outlive the write.
 */
#include "protocol/model/view_model.h"

#include <gtest/gtest.h>

#include "base/golden_test.h"
#include "json/read.h"

namespace bx {
namespace {

std::string text(const ViewModel& m) {
  json::Writer w;
  write_view_model(w, m);
  return w.take();
}

// Writes a task on its own, without an enclosing model or a "type" member.
std::string row(const ViewTask& t) { return json::write_text(t); }

// The "type" each model is written with, one line per alternative of the
// variant in the views table's order.
template <size_t... I>
std::vector<std::string> model_tags(std::index_sequence<I...>) {
  using Value = decltype(ViewModel::value);
  // The result has one entry per alternative, in index order, because a braced list is evaluated
  // from left to right.
  std::vector<std::string> tags;
  const std::string head = R"({"type":")";
  // Each alternative is built with its default constructor, so a new model must be default
  // constructible for this test to compile.
  for (const std::string& t : {text({Value(std::in_place_index<I>), nullptr})...}) {
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // check.
    EXPECT_EQ(t.rfind(head, 0), 0u) << t;
    // The tag runs from the end of the head to the next quote. For {"type":"missing"} the head is
    // 9 characters and the closing quote is at 16, so 7 characters are taken: missing.
    tags.push_back(t.substr(head.size(), t.find('"', head.size()) - head.size()));
  }
  return tags;
}

// The order matters as well as the names: a model inserted in the middle of the table shifts the
// lines after it.
TEST(ViewModels, MatchTheGoldenFile) {
  testing::expect_golden("view_models.txt",
                         model_tags(std::make_index_sequence<std::variant_size_v<decltype(ViewModel::value)>>{}),
                         "A line is the tag a model is written with; a new model goes at the end of the models in "
                         "protocol/request/views.def and of the file.");
}

// Unset members behave in two ways here: title, list_id, group_id and theme appear as null, while
// role, last_synced_at and members are left out.
TEST(ViewModelWriter, ListWithNothingOptional) {
  model::List l;
  l.list.kind = ListKind::Today;
  l.list.id = "today";
  l.day = "2026-06-10";
  l.sections.push_back({model::SectionKind::Tasks, std::nullopt, {}});
  // A month section without a value still writes "month":null, whereas the tasks and next_week
  // kinds write no second member for the same nullopt.
  l.sections.push_back({model::SectionKind::Month, std::nullopt, {}});
  l.sections.push_back({model::SectionKind::Day, "2026-06-09", {}});
  l.sections.push_back({model::SectionKind::NextWeek, std::nullopt, {}});
  EXPECT_EQ(text({l, nullptr}),
            R"({"type":"list","list":{"kind":{"type":"today"},"id":"today","title":null,"list_id":null,)"
            R"("group_id":null,"theme":null,"shared":false},"day":"2026-06-10","sections":[)"
            R"({"kind":{"type":"tasks"},"tasks":[]},{"kind":{"type":"month","month":null},"tasks":[]},)"
            R"({"kind":{"type":"day","day":"2026-06-09"},"tasks":[]},{"kind":{"type":"next_week"},"tasks":[]}],)"
            R"("open_count":0,"completed":null,"sort":null,"empty":false,"import_card":false,"agents":null,)"
            R"("suggestions":0,"today_date":null,"plan_prompt":false,"load_older":false})");
}

TEST(ViewModelWriter, ListWithEveryMember) {
  model::List l;
  // Ann has no access epoch, so her entry ends at joined_at; Bo's "e7" adds the access_epoch
  // member.
  l.list = {ListKind::Decisions, "L1", "Log", "L1", "G", "blue", true, MemberRole::Editor, 1700000000000,
            {{"u1", "Ann", MemberRole::Owner, "2026-01-01", std::nullopt}, {"u2", "Bo", MemberRole::Viewer, "j", "e7"}}};
  l.day = "2026-06-10";
  l.open_count = 3;
  // The count is written as given and is not derived from the task list: 2 stands beside an empty
  // array.
  l.completed = model::CompletedTasks{2, {}};
  // The key's JSON name differs from its enumerator: SortKey::Completed becomes "completed_at".
  l.sort = ListSort{SortKey::Completed, true};
  l.empty = true;
  l.import_card = true;
  l.agents = AgentsSummary{4, true};
  l.suggestions = 5;
  l.today_date = CalendarDay{"2026-06-10", 3, 2026, 6, 10};
  l.plan_prompt = true;
  l.load_older = true;
  EXPECT_EQ(text({l, nullptr}),
            R"({"type":"list","list":{"kind":{"type":"decisions"},"id":"L1","title":"Log","list_id":"L1",)"
            R"("group_id":"G","theme":"blue","shared":true,"role":"editor","last_synced_at":1700000000000,)"
            R"("members":[{"user_id":"u1","display_name":"Ann","role":"owner","joined_at":"2026-01-01"},)"
            R"({"user_id":"u2","display_name":"Bo","role":"viewer","joined_at":"j","access_epoch":"e7"}]},)"
            R"("day":"2026-06-10","sections":[],"open_count":3,"completed":{"count":2,"tasks":[]},)"
            R"("sort":{"by":{"type":"completed_at"},"reverse":true},"empty":true,"import_card":true,)"
            R"("agents":{"count":4,"filtered":true},"suggestions":5,)"
            R"("today_date":{"date":"2026-06-10","weekday":3,"year":2026,"month":6,"day":10},)"
            R"("plan_prompt":true,"load_older":true})");
}

// An empty order still writes its ids as [] and manual as false, while Missing consists of the tag
// alone.
TEST(ViewModelWriter, OrderAndMissing) {
  EXPECT_EQ(text({model::ListTaskOrder{}, nullptr}), R"({"type":"list_task_order","ids":[],"manual":false})");
  EXPECT_EQ(text({model::ListTaskOrder{{"a", "b"}, true}, nullptr}),
            R"({"type":"list_task_order","ids":["a","b"],"manual":true})");
  EXPECT_EQ(text({model::Missing{}, nullptr}), R"({"type":"missing"})");
}

// The title holds real quotes and a real line break, and the raw string expects them as the
// two-character escapes \" and \n. Members without a value up to source are null, and the assignee
// and question members do not appear.
TEST(TaskRowWriter, SeventeenMembersWithoutAssigneeAndQuestion) {
  ViewTask t;
  t.id = "t";
  t.list_id = "L";
  t.title = "A \"quoted\"\n title";
  EXPECT_EQ(row(t), R"({"id":"t","list_id":"L","title":"A \"quoted\"\n title","done":false,"starred":false,)"
                    R"("in_today":false,"list_title":null,"due":null,"start_date":null,"overdue":false,)"
                    R"("reminder":null,"repeats":false,"steps_done":0,"steps_total":0,"has_attachments":false,)"
                    R"("labels":[],"source":null})");
}

TEST(TaskRowWriter, EveryMember) {
  // The task holds only a span over this vector, so the vector has to outlive both calls of row
  // below.
  const std::vector<std::string> labels = {"home", "x"};
  ViewTask t;
  t.id = "t";
  t.list_id = "L";
  t.title = "T";
  t.done = t.starred = t.in_today = t.overdue = t.repeats = t.has_attachments = true;
  t.list_title = "Inbox";
  // An overdue day writes its day count and date; the 0 and the false have no member in the
  // expected text.
  t.due = days::RelDay{days::RelDay::Kind::Overdue, 3, 0, "2026-06-07", false};
  t.start_date = "2026-06-01";
  // A default RelDay is written as due_today. The time 1781092800000 ms is noon UTC on 2026-06-10,
  // the same day as the day text.
  t.reminder = TaskReminder{1781092800000, "2026-06-10", days::RelDay{}};
  t.steps_done = 1;
  t.steps_total = 2;
  t.labels = labels;
  t.source = TaskSource{"bot", std::nullopt};
  t.assignee_user_id = "u1";
  t.question_state = QuestionState::Answered;
  t.question_answered_at = 5;
  EXPECT_EQ(row(t), R"({"id":"t","list_id":"L","title":"T","done":true,"starred":true,"in_today":true,)"
                    R"("list_title":"Inbox","due":{"type":"overdue","days":3,"date":"2026-06-07"},)"
                    R"("start_date":"2026-06-01","overdue":true,)"
                    R"("reminder":{"at":1781092800000,"day":"2026-06-10","rel":{"type":"due_today"}},)"
                    R"("repeats":true,"steps_done":1,"steps_total":2,"has_attachments":true,"labels":["home","x"],)"
                    R"("source":{"agent":"bot","project":null},"assignee_user_id":"u1",)"
                    R"("question_state":"answered","question_answered_at":5})");
  // The second pass swaps the assignee's id for a name and drops the answer time. The state
  // "answered" must still be written without the time, which shows that the two members are
  // independent. The project now appears as text where it was null before.
  t.assignee_user_id.reset();
  t.assignee_name = "Ann";
  t.question_answered_at.reset();
  t.source->project = "p";
  const std::string s = row(t);
  // The searched text includes the closing brace, so the check also proves that nothing follows
  // question_state.
  EXPECT_NE(s.find(R"("source":{"agent":"bot","project":"p"},"assignee_name":"Ann","question_state":"answered"})"),
            std::string::npos)
      << s;
}

}  // namespace
}  // namespace bx

namespace bx {
namespace {

std::string model_text(ViewModel m) {
  json::Writer w;
  write_view_model(w, m);
  return w.take();
}

// Unlike the list model, these models omit optional members instead of writing null. The booleans
// of JoinPreview are still written when false, but Agents leaves out needs_load and session_gen
// when they are not given.
TEST(ConnectionModels, MembersWithoutValueAreLeftOut) {
  EXPECT_EQ(model_text({model::Agents{agents_state::Loading{}, "https://x.test/mcp"}, nullptr}),
            R"({"type":"agents","state":{"type":"loading"},"mcp_url":"https://x.test/mcp"})");
  EXPECT_EQ(model_text({model::ListSharing{"L", true}, nullptr}), R"({"type":"list_sharing","list_id":"L","loading":true})");
  model::JoinPreview j;
  j.pending_token = "t";
  EXPECT_EQ(model_text({j, nullptr}),
            R"({"type":"join_preview","loading":false,"joining":false,"signed_in":false,"pending_token":"t"})");
}

TEST(ConnectionModels, EveryMember) {
  // The second agent was never used, so it has no last_used_at, yet its zero counts are written.
  agents_state::Ready ready{{{"a1", "Bot", true, AgentAccess::Add, 3, 1, 1000, 2000},
                             {"a2", "Two", false, AgentAccess::Write, 0, 0, 5, std::nullopt}},
                            false};
  // These aggregates are filled by position, so a member added in the middle of a struct shifts
  // the values after it and has to be added here too.
  EXPECT_EQ(model_text({model::Agents{ready, "/mcp", "r1", AgentsReply{"r0", false, "network", 0, 0}, true, 3}, nullptr}),
            R"({"type":"agents","state":{"type":"ready","agents":[)"
            R"({"id":"a1","name":"Bot","verified":true,"access":"add","tasks_added_30d":3,"open_unchanged":1,)"
            R"("connected_at":1000,"last_used_at":2000},)"
            R"({"id":"a2","name":"Two","verified":false,"access":"write","tasks_added_30d":0,"open_unchanged":0,)"
            R"("connected_at":5}],"activity_available":false},"mcp_url":"/mcp","busy":"r1",)"
            R"("reply":{"request_id":"r0","ok":false,"error":"network","revoked":0,"deleted":0},)"
            R"("needs_load":true,"session_gen":3})");
  EXPECT_EQ(model_text({model::Agents{agents_state::Failed{true}, "/mcp"}, nullptr}),
            R"({"type":"agents","state":{"type":"failed","retryable":true},"mcp_url":"/mcp"})");

  // The link's unset third member is left out, so the expected link ends at "limited".
  SharingState info{"L", {{"u1", "Ann", MemberRole::Owner, "j", std::nullopt}}, MemberRole::Viewer, true,
                    ListNotificationMode::Off, ShareLink{"k1", true, std::nullopt}, "2026-01-01T00:00:00.000Z", "e9"};
  EXPECT_EQ(model_text({model::ListSharing{"L", false, info, "not_found", "leaving", "stopped"}, nullptr}),
            R"({"type":"list_sharing","list_id":"L","loading":false,"info":{"list_id":"L",)"
            R"("members":[{"user_id":"u1","display_name":"Ann","role":"owner","joined_at":"j"}],"role":"viewer",)"
            R"("shared":true,"notification_mode":"off","link":{"link_id":"k1","limited":true},)"
            R"("last_synced_at":"2026-01-01T00:00:00.000Z","access_epoch":"e9"},"error":"not_found",)"
            R"("busy":"leaving","completed_action":"stopped"})");

  // Together with the preceding test this covers each JoinPreview member: only pending_token is
  // unset here, and it was written there.
  EXPECT_EQ(model_text({model::JoinPreview{true, true, true, std::nullopt, LinkPreview{"L", "Trip", "Ann", 3, true}, "L",
                                           "sync_failed"},
                        nullptr}),
            R"({"type":"join_preview","loading":true,"joining":true,"signed_in":true,"preview":{"list_id":"L",)"
            R"("title":"Trip","owner_name":"Ann","member_count":3,"already_member":true},"joined_list_id":"L",)"
            R"("error":"sync_failed"})");
}

}  // namespace
}  // namespace bx
