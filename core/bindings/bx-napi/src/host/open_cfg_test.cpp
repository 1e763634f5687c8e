/*
 * Checks read_open_cfg from text to result: one test reads objects and arrays and looks at the
 * members, defaults included, while the other compares whole error texts, position included, so a
 * reworded message or a reordered field table shows up here.
 */
#include "host/open_cfg.h"

#include <gtest/gtest.h>

namespace bx::napi {
namespace {

// Gives "ok" on success, so a text that is accepted by mistake shows as a plain mismatch.
std::string fault(std::string_view text) {
  auto r = read_open_cfg(text);
  return r ? "ok" : r.error();
}

TEST(OpenCfg, ReadsObjectsAndArraysWithDefaults) {
  // The unknown key `extra` is skipped with its nested value, and the absent members keep the
  // struct's initial values.
  OpenCfg c = read_open_cfg(R"({"path":"/d/db.sqlite","now":-1,"extra":[1,{"x":2}]})").value();
  EXPECT_EQ(c.path, "/d/db.sqlite");
  EXPECT_EQ(c.now, -1);
  EXPECT_EQ(c.tz, "UTC");
  EXPECT_EQ(c.utc_offset_min, 0);
  EXPECT_FALSE(c.legacy_dir);
  OpenCfg a = read_open_cfg(R"(["db", 5])").value();
  EXPECT_EQ(a.path, "db");
  EXPECT_EQ(a.tz, "UTC");
  OpenCfg full = read_open_cfg(R"(["db",5,"Europe/Paris",60,""])").value();
  EXPECT_EQ(full.utc_offset_min, 60);
  // An empty text still counts as a given folder; null, as in the next check, leaves the optional
  // empty.
  EXPECT_EQ(*full.legacy_dir, "");
  EXPECT_FALSE(read_open_cfg(R"({"path":"p","now":1,"legacy_dir":null})")->legacy_dir);
}

// Columns count from 1: `{"now":1}` has nine characters, so its missing path is reported at the
// closing brace. 2147483648 is one above the largest int32_t, hence "invalid value" rather than
// "invalid type".
TEST(OpenCfg, FaultsCarryTheirPosition) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"nope", "expected ident at line 1 column 2"},
      {R"({"now":1})", "missing field `path` at line 1 column 9"},
      {R"({"path":"p"})", "missing field `now` at line 1 column 12"},
      {R"({"path":"p","now":1,"tz":null})", "invalid type: null, expected a string at line 1 column 29"},
      {R"({"path":"p","now":1,"utc_offset_min":90.5})",
       "invalid type: floating point `90.5`, expected i32 at line 1 column 41"},
      {R"({"path":"p","now":1,"utc_offset_min":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 47"},
      {R"({"path":"p","path":"p","now":1})", "duplicate field `path` at line 1 column 18"},
      {R"({"path":[1],"now":1})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"(["p"])", "invalid length 1, expected struct OpenCfg with 5 elements at line 1 column 5"},
      {R"(["p",1,"UTC",0,null,6])", "trailing characters at line 1 column 21"},
      {R"(5)", "invalid type: integer `5`, expected struct OpenCfg at line 1 column 1"},
      {R"({"path":"p","now":1} x)", "trailing characters at line 1 column 22"},
      {R"({"now":1,"path":"db\u0000.sqlite"})",
       R"(invalid value: string "db\0.sqlite", expected a path without NUL characters at line 1 column 33)"},
      {R"(["p",1,"UTC",0,"old\u0000"])",
       R"(invalid value: string "old\0", expected a path without NUL characters at line 1 column 26)"},
  };
  for (auto& c : cases) EXPECT_EQ(fault(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace bx::napi
