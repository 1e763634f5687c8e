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

}  // namespace
}  // namespace bx::store
