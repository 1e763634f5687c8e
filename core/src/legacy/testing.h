// Helpers of the older-data tests: a predictable id source and the fixture
// files under BX_TESTDATA.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ids/id_source.h"
#include "json/scanner.h"
#include "json/value.h"

namespace bx::legacy::testing {

// Ids "id-1", "id-2", ... in the order they are asked for.
class SeqIds final : public ids::IdSource {
 public:
  std::string new_entity_id() override { return "id-" + std::to_string(++n_); }
  std::string next_hlc() override { return ""; }
  int64_t id_source_now_ms() const override { return 0; }
  int count() const { return n_; }

 private:
  int n_ = 0;
};

// The text of a file under the test data folder; aborts when it is missing,
// which no test can survive anyway.
inline std::string read_test_file(const std::string& relative) {
  const char* root = std::getenv("BX_TESTDATA");
  std::ifstream in(std::string(root ? root : "core/tests/data") + "/" + relative, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing test file %s\n", relative.c_str());
    std::abort();
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline json::Value parse_or_abort(const std::string& text) {
  auto v = json::parse_value(text);
  if (!v) std::abort();
  return std::move(*v);
}

inline json::Value test_json_file(const std::string& relative) {
  return parse_or_abort(read_test_file(relative));
}

}  // namespace bx::legacy::testing
