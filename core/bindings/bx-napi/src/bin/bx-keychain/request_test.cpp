/*
 * Drives the request handling from input text to exact reply line against an in-memory keychain,
 * so neither a real keychain nor a real caller check is involved. Each call to the fake's
 * functions appends to a log. Comparing that log with the expected text shows how far a request
 * got before it was answered, which the reply alone would not prove.
 */
#include "bin/bx-keychain/request.h"

#include <gtest/gtest.h>

#include <map>

namespace bx::keychain_helper {
namespace {

// A keychain in memory and a caller check that can refuse; `log` shows what
// was reached. A locked keyring keeps its items and fails their deletes.
struct Fake {
  // Keyed by account alone, since the functions below ignore the service. That is why a value set
  // under one service is found again under another.
  std::map<std::string, std::string> items;
  bool locked = false;
  // When set, its text is the reason the caller check gives; when empty, each caller passes.
  std::optional<std::string> refuse;
  std::string log;
  // The functions capture this, so they must not outlive the fake. They read its fields when
  // called, so a change to locked or refuse takes effect on the next request.
  HelperDeps deps() {
    return {
        [this](std::string_view s) -> Result<void, std::string> {
          log += "verify(" + std::string(s) + ") ";
          if (refuse) return err(*refuse);
          return Ok{};
        },
        [this](std::string_view, std::string_view k) -> Result<std::optional<std::string>, std::string> {
          log += "get ";
          // This key fails whatever is stored, which lets a test see a get error passed through
          // unchanged.
          if (k == "broken") return err(std::string("keychain get: locked (-25308)"));
          auto it = items.find(std::string(k));
          return it == items.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
        },
        [this](std::string_view, std::string_view k, std::string_view v) -> Result<void, std::string> {
          log += "set ";
          items[std::string(k)] = v;
          return Ok{};
        },
        [this](std::string_view, std::string_view k) -> Result<bool, std::string> {
          log += "delete ";
          if (locked) return err(std::string("keychain delete: the keyring is locked (-25308)"));
          return items.erase(std::string(k)) > 0;
        },
    };
  }
  std::string reply(const std::string& input) { return keychain_helper_reply(input, deps()); }
};

TEST(HelperRequest, OperationsAndTheirReplies) {
  Fake f;
  EXPECT_EQ(f.reply(R"({"op":"get","service":"com.brenvox.app","key":"k"})"), "{\"ok\":true,\"value\":null}\n");
  // The JSON escape makes the stored value v"1, and the get below must escape the quote again in
  // its reply. The unknown key "extra" holds an array, so skipping it has to work for nested
  // values too.
  EXPECT_EQ(f.reply(R"({"op":"set","service":"com.brenvox.app","key":"k","value":"v\"1","extra":[1]})"),
            "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(f.reply(R"(["get","com.brenvox.app.beta","k"])"), "{\"ok\":true,\"value\":\"v\\\"1\"}\n");
  // Covers blanks around the array and an empty value, which must come back as "" and not as null.
  EXPECT_EQ(f.reply(R"( ["set","com.brenvox.app","e",""] )"), "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(f.reply(R"(["get","com.brenvox.app","e"])"), "{\"ok\":true,\"value\":\"\"}\n");
  EXPECT_EQ(f.reply(R"({"op":"delete","service":"com.brenvox.app","key":"k"})"), "{\"ok\":true,\"value\":true}\n");
  // The item is already gone: erase removes 0 entries, so the reply is a success with false, not
  // an error.
  EXPECT_EQ(f.reply(R"({"op":"delete","service":"com.brenvox.app","key":"k"})"), "{\"ok\":true,\"value\":false}\n");
  EXPECT_EQ(f.reply(R"(["get","com.brenvox.app","broken"])"),
            "{\"ok\":false,\"error\":\"keychain get: locked (-25308)\"}\n");
}

// A sign-out that clears its tokens must learn that they stayed.
TEST(HelperRequest, ADeleteInALockedKeyringIsAnError) {
  Fake f;
  f.items["refresh"] = "r1";
  f.locked = true;
  const std::string del = R"({"op":"delete","service":"com.brenvox.app","key":"refresh"})";
  EXPECT_EQ(f.reply(del), "{\"ok\":false,\"error\":\"keychain delete: the keyring is locked (-25308)\"}\n");
  // The failed delete must leave the item in place, so that the same request succeeds once the
  // keyring is unlocked.
  EXPECT_EQ(f.items.count("refresh"), 1u);
  f.locked = false;
  EXPECT_EQ(f.reply(del), "{\"ok\":true,\"value\":true}\n");
}

TEST(HelperRequest, FailuresAndTheOrderOfTheChecks) {
  struct Case {
    std::string input;
    std::string error;
    std::string reached;  // the fake's log
  };
  const std::string svc = R"("service":"com.brenvox.app")";
  // An empty third column means the request ended before the caller check; the last two rows pass
  // it and fail on the op or its value. Columns in the messages count from the start of the input:
  // in the row without a key, 12 characters up to the first comma, 27 for the service and the
  // closing brace give 40.
  const Case cases[] = {
      {"", "bad request: EOF while parsing a value at line 1 column 0", ""},
      {"\xFF", "stream did not contain valid UTF-8", ""},
      {"[\"get\",\"com.brenvox.app\"]", "bad request: invalid length 2, expected struct Req with 4 elements at line 1 column 25", ""},
      {R"(["get","com.brenvox.app","k",null,5])", "bad request: trailing characters at line 1 column 35", ""},
      {"{\"op\":\"get\"," + svc + "}", "bad request: missing field `key` at line 1 column 40", ""},
      {"{\"op\":\"set\"," + svc + ",\"key\":\"k\",\"value\":5}", "bad request: invalid type: integer `5`, expected a string at line 1 column 59", ""},
      {R"({"op":"get","service":"com.brenvox.ap","key":"k"})", "unknown service", ""},
      {R"({"op":"get","service":"com.brenvox.app\"x","key":"k"})", "unknown service", ""},
      {"{\"op\":\"GET\"," + svc + ",\"key\":\"k\"}", "unknown op GET", "verify(com.brenvox.app) "},
      {"{\"op\":\"set\"," + svc + ",\"key\":\"k\",\"value\":null}", "set needs a value", "verify(com.brenvox.app) "},
  };
  for (const Case& c : cases) {
    // A new fake for each row keeps the log of one from leaking into the next.
    Fake f;
    EXPECT_EQ(f.reply(c.input), "{\"ok\":false,\"error\":\"" + c.error + "\"}\n") << c.input;
    EXPECT_EQ(f.log, c.reached) << c.input;
  }
  Fake refused;
  refused.refuse = "caller is not this app's bun";
  // The op is unknown as well, yet the refusal is what comes back, so the caller check comes
  // first.
  EXPECT_EQ(refused.reply("{\"op\":\"nope\"," + svc + ",\"key\":\"k\"}"),
            "{\"ok\":false,\"error\":\"refused: caller is not this app's bun\"}\n");
  // Checked before the last call below, and exact: one verification and no keychain function.
  EXPECT_EQ(refused.log, "verify(com.brenvox.app) ");
  // A failed read is answered with its own text, without the "refused: " prefix, although this
  // fake would refuse the caller.
  EXPECT_EQ(keychain_helper_reply(err(std::string("Input/output error (os error 5)")), refused.deps()),
            "{\"ok\":false,\"error\":\"Input/output error (os error 5)\"}\n");
}

}  // namespace
}  // namespace bx::keychain_helper
