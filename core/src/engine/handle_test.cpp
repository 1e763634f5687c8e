/*
 * Pins the exact bytes that requests are answered with, since clients read the envelope and its
 * messages as text. The tests send JSON to a newly opened engine and compare whole replies:
 * refused texts first, then texts that reach each kind of route, then the nesting limit. The last
 * two check the error writer and the domain errors' codes without an engine.
 */
#include "engine/handle.h"

#include <gtest/gtest.h>

#include "command/kind.h"
#include "engine/open.h"
#include "json/text.h"

namespace bx::engine {
namespace {

std::unique_ptr<Engine> memory_engine() { return std::move(open_engine(EngineOptions{}).value().engine); }

// Builds the expected text with the same writer the engine uses, so a fault in escaping would not
// show here; MessagesAreEscaped compares with a literal for that.
std::string bad(std::string_view message) {
  return error_envelope({"bad_request", std::string(message)});
}

const std::string kNotReady = R"({"status":"error","error":{"kind":"store","message":"storage not ready"}})";
const std::string kAnonymous =
    R"({"status":"ok","reply":{"type":"account","account":{"state":"anonymous","email":null,"provider":"",)"
    R"("user_id":null,"account":null,"mode":"bearer","busy":null,"code_sent":false,"error":null,"reply":null}}})";

// Faults met while scanning give a position, while faults in the fields of a known op mostly give
// none. In {"op":"Dispatch"} the closing quote of the value is the 16th character, hence column
// 16. The order of checks shows too: `complete` without an id is reported as such even when stray
// characters follow the object.
TEST(HandleRequestJson, ReaderFaultsBecomeBadRequest) {
  auto e = memory_engine();
  Engine& engine = *e;
  const std::string ops = "one of `dispatch`, `complete`, `query`, `view`, `account`, `quick_add`";
  // The count is the first index past the command table, so this case stays out of range when
  // commands are added.
  const std::string past = std::to_string(kCommandCount);
  const std::string past_the_table = R"({"op":"dispatch","command":{"type":)" + past + "}}";
  struct Case {
    std::string_view text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `op` at line 1 column 2"},
      {"[]", "missing field `op` at line 1 column 2"},
      {"\"dispatch\"", "invalid type: string \"dispatch\", expected internally tagged enum Request at line 1 column 10"},
      {R"({"op":"Dispatch"})", "unknown variant `Dispatch`, expected " + ops + " at line 1 column 16"},
      {R"({"op":"account","op":"account"})", "duplicate field `op` at line 1 column 20"},
      {R"({"op":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 7"},
      {R"({"op":"account"} x)", "trailing characters at line 1 column 18"},
      {R"({"op":"account",})", "trailing comma at line 1 column 17"},
      {R"(["account",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"op":"complete"})", "missing field `id`"},
      {R"({"op":"complete","id":"net-1"})", "missing field `answer`"},
      {R"({"op":"complete"} x)", "missing field `id`"},
      {R"({"op":"dispatch","command":{"type":"wake"},"now":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"op":"dispatch","command":{"type":"wake"},"now":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"op":"dispatch","command":{"type":"wake"},"now":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"op":"dispatch","command":{"type":"wake"},"now":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"op":"dispatch","command":null})", "invalid type: null, expected internally tagged enum Command"},
      {past_the_table, "invalid value: integer `" + past + "`, expected variant index 0 <= i < " + past},
      {R"({"op":"view","key":{"type":"today"},"key":{"type":"today"}})", "duplicate field `key`"},
      {R"(["view",{"type":"today"},1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"op":"quick_add","text":"","opts":null})", "invalid type: null, expected struct QuickOpts"},
      {R"({"op":"query","query":{"type":"home"},"x":[)", "EOF while parsing a list at line 1 column 43"},
  };
  // One engine can serve every case because each text is refused before a route runs. The text is
  // printed on failure to tell the cases apart.
  for (auto& c : cases) EXPECT_EQ(handle_request_json(engine, c.text), bad(c.message)) << c.text;
}

// Accepts members in any order, the array form with the op first, unknown members, and whitespace
// after the value.
TEST(HandleRequestJson, ReadRequestsReachTheirRoutes) {
  auto e = memory_engine();
  Engine& engine = *e;
  // A wake with nothing to do and an answer nobody waits for give the same empty outcome, so they
  // share this text.
  const std::string ok = R"({"status":"ok","reply":{"type":"outcome","outcome":{"changed":[],"effects":[],"created":null}}})";
  EXPECT_EQ(handle_request_json(engine, R"({"now":5,"command":{"type":"wake"},"op":"dispatch"})"), ok);
  EXPECT_EQ(handle_request_json(engine, R"(["dispatch",{"type":"wake"}])"), ok);
  EXPECT_EQ(handle_request_json(engine, R"({"op":"account","x":[1,2,{"a":null}]} )"), kAnonymous);
  EXPECT_EQ(handle_request_json(engine, "[\"account\"]\r\n\t "), kAnonymous);
  // Only the start is compared, as this test is about the route and not the contents of the home
  // model.
  EXPECT_TRUE(handle_request_json(engine, R"({"op":"query","query":{"type":"home"}})").starts_with(R"({"status":"ok")"));
  // An answer no request waits for is dropped and answered like any other.
  EXPECT_EQ(handle_request_json(engine, R"({"op":"complete","id":"","answer":{"type":"reply","status":200}})"), ok);
  // A key with no view of its own is refused.
  EXPECT_EQ(handle_request_json(engine, R"({"op":"view","key":["home"]})"), kNotReady);
}

// The limit allows 127 open levels: 126 arrays inside the outer object pass, and one more array
// makes 128 and is refused.
TEST(HandleRequestJson, DepthLimitCountsTheOuterObject) {
  auto e = memory_engine();
  Engine& engine = *e;
  // The brackets are balanced, so depth is the only thing that can be wrong with the text.
  auto nested = [](int n) {
    return R"({"op":"account","x":)" + std::string(size_t(n), '[') + std::string(size_t(n), ']') + "}";
  };
  EXPECT_EQ(handle_request_json(engine, nested(126)), kAnonymous);
  const std::string deep = nested(127);
  // The text before the first bracket is 20 characters long, so the 127th bracket, the one that
  // goes too deep, stands at column 147.
  EXPECT_EQ(handle_request_json(engine, deep),
            bad("recursion limit exceeded at line 1 column " + std::to_string(20 + 127)));
}

TEST(HandleRequestJson, MessagesAreEscaped) {
  EXPECT_EQ(error_envelope({"invalid", "a\"b\\c\nd\x01\xc3\xa4"}),
            "{\"status\":\"error\",\"error\":{\"kind\":\"invalid\",\"message\":\"a\\\"b\\\\c\\nd\\u0001\xc3\xa4\"}}");
}

// `invalid` carries the message it was given, while the other two kinds have a fixed one. The
// debug text quotes and escapes a kind's message, and is the bare name for a kind without one.
TEST(DomainErrors, CodesAndDebugText) {
  EXPECT_EQ(domain_error_code(DomainError::invalid("different_account")),
            (ErrorPair{"invalid", "different_account"}));
  EXPECT_EQ(domain_error_code(DomainError::of(DomainError::Kind::ViewerReadOnly)),
            (ErrorPair{"viewer_read_only", "viewers cannot edit shared list content"}));
  EXPECT_EQ(domain_error_code(DomainError::of(DomainError::Kind::AttachmentTooLarge)),
            (ErrorPair{"attachment_too_large", "file exceeds 25 MB"}));
  EXPECT_EQ(json::debug_text(DomainError::store("sqlite: \"x\"")), R"(Store("sqlite: \"x\""))");
  EXPECT_EQ(json::debug_text(DomainError::of(DomainError::Kind::UndoExpired)), "UndoExpired");
}

}  // namespace
}  // namespace bx::engine
