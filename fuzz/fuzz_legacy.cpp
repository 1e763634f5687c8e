// Feeds arbitrary texts to the readers of the older data files, as opening
// reads them into a new store on an in-memory database. An input without a
// NUL byte is tried alone as each of todo.json, tasks.json and sync.json; an
// input with NUL bytes is cut at the first two into the three texts given
// together (an empty part is absent). Any crash or sanitizer report is a
// fault; so is a refused open that wrote anything, or a written store that
// does not open again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "hlc/id_gen.h"
#include "open/open_store.h"
#include "store/connection.h"
#include "store/sync_meta.h"

namespace {

using bx::open::LegacyTexts;

void open_once(const LegacyTexts& texts) {
  auto c = bx::store::open_memory_store();
  if (!c) std::abort();
  // A fixed key: an input always gives the same ids, so a fault reproduces.
  bx::hlc::IdGen ids(1766000000000, bx::ids::RandomStream(std::array<uint8_t, 32>{}));
  const bx::open::StoreSeed seed{"0192f000-0000-7000-8000-000000000000", "2025-12-17", "Europe/Paris", &ids};
  const bool opened = bx::open::open_store(*c, [&] { return texts; }, seed).ok();
  auto header = bx::store::read_store_header(*c);
  if (!header || header->has_value() != opened) std::abort();
  if (opened && !bx::open::open_store(*c, {}, seed)) std::abort();
}

std::optional<std::string> part(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t first = text.find('\0');
  if (first == std::string_view::npos) {
    open_once(LegacyTexts{std::string(text), std::nullopt, std::nullopt});
    open_once(LegacyTexts{std::nullopt, std::string(text), std::nullopt});
    open_once(LegacyTexts{std::nullopt, std::nullopt, std::string(text)});
    return 0;
  }
  const size_t second = text.find('\0', first + 1);
  const std::string_view rest = second == std::string_view::npos ? std::string_view() : text.substr(second + 1);
  open_once(LegacyTexts{part(text.substr(0, first)), part(text.substr(first + 1, second - first - 1)), part(rest)});
  return 0;
}
