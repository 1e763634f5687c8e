// Test helpers: a command text read the way the request reader hands it over
// (scanned into a buffered value, then read), and tables of texts with the
// message or the command they must give.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "command/command.h"
#include "json/scanner.h"

namespace bx::testing {

inline json::ReadResult<Command> read_text(std::string_view text) {
  BX_LET(const json::Value v, json::parse_buffered(text));
  return read_command(v);
}

// "ok", or the error's text.
inline std::string outcome(std::string_view text) {
  auto c = read_text(text);
  return c ? "ok" : c.error().text();
}

struct Fails {
  std::string_view text;
  std::string expect;  // the whole message, or "ok"
};

inline void expect_outcomes(std::initializer_list<Fails> cases) {
  for (const Fails& c : cases) EXPECT_EQ(outcome(c.text), c.expect) << c.text;
}

struct Reads {
  std::string_view text;
  Command expect;
};

inline void expect_reads(std::initializer_list<Reads> cases) {
  for (const Reads& c : cases) {
    auto got = read_text(c.text);
    if (!got) {
      ADD_FAILURE() << c.text << ": " << got.error().text();
      continue;
    }
    EXPECT_EQ(got->tag(), c.expect.tag()) << c.text;
    EXPECT_TRUE(*got == c.expect) << c.text;
  }
}

}  // namespace bx::testing
