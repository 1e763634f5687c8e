#include "store/import_state.h"

#include <gtest/gtest.h>

#include "store/test_support.h"
#include "json/scanner.h"
#include "json/writer.h"

namespace bx::store {
namespace {


TEST(ImportState, ReadsWithDefaultsAndRefusesOtherShapes) {
  ImportState only_v = read_import_state(testing::parse_json(R"({"v":2,"other":[1]})")).value();
  EXPECT_EQ(only_v, ImportState{.v = 2});
  EXPECT_FALSE(read_import_state(testing::parse_json(R"({"v":2,"job":null,"error":null})")).value().job);

  for (std::string_view bad : {R"({"v":-1})", R"({"rev":1.5})", R"({"rev":9223372036854775808})",
                               R"({"seen":"yes"})", R"({"error":5})", R"({"v":null})", R"([2])", "null"})
    EXPECT_FALSE(read_import_state(testing::parse_json(bad))) << bad;
}

TEST(ImportState, WritesTenKeysInOrder) {
  ImportState s{.v = 2, .job_id = "j", .job = testing::parse_json(R"({"state":"done","rev":-4})"), .rev = -4, .seen = true,
                .request_key = "k"};
  const std::string text = json::to_string(import_state_to_json(s));
  EXPECT_EQ(text, R"({"v":2,"state":null,"job_id":"j","job":{"state":"done","rev":-4},"rev":-4,)"
                  R"("cancel_requested":false,"seen":true,"error":null,"authorize_url":null,"request_key":"k"})");
  EXPECT_EQ(read_import_state(testing::parse_json(text)).value(), s);
}

TEST(ImportState, JobStates) {
  struct Case {
    std::string_view job, state;
    bool final;
  } cases[] = {
      {R"({"state":"awaiting_consent"})", "awaiting_consent", false},
      {R"({"state":"cancelled"})", "cancelled", true},
      {R"({"state":"paused"})", "failed", true},
      {R"({"state":3})", "failed", true},
      {R"({})", "failed", true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(import_job_state(testing::parse_json(c.job)), c.state) << c.job;
    EXPECT_EQ(import_job_is_final(testing::parse_json(c.job)), c.final) << c.job;
  }
}

// Only the members the engine reads stay, each where it has the shape its
// reader walks; nothing of the rest, however deep, reaches the record.
TEST(ImportState, KeepsWhatTheEngineReadsOfAJob) {
  struct Case {
    std::string_view job, kept;
  } cases[] = {
      {R"({"id":"j","state":"done","rev":3,"error_code":null,"extra":[[[1]]],"progress":{"tasks_fetched":2,"log":"x"}})",
       R"({"id":"j","state":"done","rev":3,"error_code":null,"progress":{"tasks_fetched":2}})"},
      // A leaf that is an object or an array, a walked member that is none: gone.
      {R"({"state":{"s":1},"rev":[1],"progress":7,"preview":{"account":{"lists":[2]},"has_data":true}})",
       R"({"preview":{"account":{},"has_data":true}})"},
      {R"({"coverage":{"imported":{"tasks":3,"other":1},"errors":[{"code":"c","count":1,"at":{}},2],)"
       R"("kept_deleted":{"a":4,"b":{"c":1}}},"applied_seqs":{"s1":5,"s2":"6","s3":[7]}})",
       R"({"coverage":{"imported":{"tasks":3},"errors":[{"code":"c","count":1}],"kept_deleted":{"a":4}},)"
       R"("applied_seqs":{"s1":5,"s2":"6"}})"},
      {"[1,2]", "{}"},
      {"null", "{}"},
  };
  for (const Case& c : cases) {
    const json::Value kept = kept_import_job(testing::parse_json(c.job));
    EXPECT_EQ(kept, testing::parse_json(c.kept)) << c.job;
    EXPECT_EQ(kept_import_job(kept), kept) << c.job;
  }
  // A member nested as deep as an answer may be leaves the record a few
  // levels deep, readable again.
  std::string deep = R"({"state":"mapping","trace":)" + std::string(126, '[') + std::string(126, ']') + "}";
  ImportState s{.v = 2, .job = kept_import_job(json::parse_value(deep).value())};
  const std::string text = json::to_string(import_state_to_json(s));
  EXPECT_EQ(read_import_state(json::parse_value(text).value()).value(), s);
}

TEST(ImportState, ErrorCodesAreCutAsFailedAnswersAre) {
  const std::string code = std::string(40, 'e') + "tail";
  EXPECT_EQ(import_job_error_code(testing::parse_json(R"({"state":"failed","error_code":")" + code + R"("})")),
            std::string(40, 'e'));
}

// A value that does not read is no import, never a failure of every request
// that asks for the record.
TEST(ImportState, AnUnreadableRecordReadsAsNone) {
  Connection c = testing::current_memory_store();
  for (std::string_view stored : {R"("text")", R"({"v":2,"rev":1.5})", "not json"}) {
    ASSERT_TRUE(c.execute({SqlText("INSERT OR REPLACE INTO device (key, value) VALUES ('import', ?1)"),
                           {SqlValue::text(std::string(stored))}}));
    EXPECT_EQ(load_import_state(c).value(), std::nullopt) << stored;
  }
}

}  // namespace
}  // namespace bx::store
