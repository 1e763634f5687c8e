// Helpers shared by the engine's tests: an engine opened in memory at a fixed
// noon, and a reply's changed views as words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/open.h"
#include "json/value.h"

namespace bx::engine::testing {

constexpr int64_t kDay = 86400000;
constexpr int64_t kNoon = 20000 * kDay + kDay / 2;  // 2024-10-04 12:00 UTC

struct EngineAtNoon : ::testing::Test {
  std::unique_ptr<Engine> engine;
  void SetUp() override {
    EngineOptions o;
    o.now_ms = kNoon;
    engine = std::move(open_engine(std::move(o)).value().engine);
  }
};

// An outcome's changed views as "kind" / "kind:id" words.
inline std::string changed_words(const json::Value& outcome) {
  std::string s;
  for (const json::Value& k : outcome.find("changed")->as_array()) {
    if (!s.empty()) s += ' ';
    s += k.find("type")->as_string();
    if (const json::Value* id = k.find("id")) s += ":" + id->as_string();
  }
  return s;
}

}  // namespace bx::engine::testing
