// Golden files: each contract that peers or stored files rely on (the
// commands' numeric tags, the query and view kinds, the storage version)
// written out once under core/tests/golden/, and one test per file that
// compares it with the table the code has. The other tests read the table's
// counts from the code (kCommandCount and its kin) and restate nothing.
//
// A golden file holds one line per row; lines starting with '#' and blank
// lines are comments. Failures name the first line that differs, both
// texts, and what to write into the file when the change is meant.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace bx::testing {

// The golden files sit beside the test data (BX_TESTDATA, set by CTest);
// run by hand from the worktree root, at core/tests/golden.
inline std::string golden_path(std::string_view name) {
  const char* data = std::getenv("BX_TESTDATA");
  return (data ? std::string(data) + "/../golden/" : std::string("core/tests/golden/")) + std::string(name);
}

// Compares the file's lines with `lines`, the rows the table gives, in order.
// `how` says what each line holds and how a new row is added.
inline void expect_golden(std::string_view name, const std::vector<std::string>& lines, std::string_view how) {
  const std::string path = golden_path(name);
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read the golden file " << path;
  struct Line {
    size_t number;
    std::string text;
  };
  std::vector<Line> file;
  size_t number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!text.empty() && text[0] != '#') file.push_back({number, text});
  }
  const std::string where = "core/tests/golden/" + std::string(name);
  const std::string update = "\nIf the table changed on purpose, write the table's line into " + where +
                             ".\n" + std::string(how);
  for (size_t i = 0; i < lines.size() || i < file.size(); ++i) {
    if (i >= file.size()) {
      std::string missing;
      for (size_t j = i; j < lines.size(); ++j) missing += "\n  " + lines[j];
      FAIL() << where << ": the table has " << lines.size() << " rows, the file " << file.size()
             << "; the file lacks, after line " << (file.empty() ? 0 : file.back().number) << ":" << missing
             << update;
    }
    if (i >= lines.size())
      FAIL() << where << ":" << file[i].number << ": the table has " << lines.size() << " rows, the file "
             << file.size() << "; no row of the table is\n  " << file[i].text << update;
    if (file[i].text != lines[i])
      FAIL() << where << ":" << file[i].number << " differs from row " << i << " of the table\n  file:  "
             << file[i].text << "\n  table: " << lines[i] << update;
  }
}

}  // namespace bx::testing
