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
    for (const char* member : {"id", "list_id"})
      if (const json::Value* id = k.find(member)) s += ":" + id->as_string();
  }
  return s;
}

// A reply's effects as "type[ id method path at]" words joined by " | ";
// `more` may append words of its own for an effect.
inline std::string effect_words(const json::Value& reply, std::string (*more)(const json::Value&) = nullptr) {
  std::string out;
  for (const json::Value& e : reply.find("reply")->find("outcome")->find("effects")->as_array()) {
    if (!out.empty()) out += " | ";
    out += e.find("type")->as_string();
    for (const char* k : {"id", "method", "path"})
      if (const json::Value* v = e.find(k)) out += " " + v->as_string();
    if (const json::Value* at = e.find("at")) out += " " + std::to_string(at->get_i64().value());
    if (more) out += more(e);
  }
  return out;
}

}  // namespace bx::engine::testing
