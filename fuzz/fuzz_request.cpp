// Feeds arbitrary texts to the request door and the JSON reader. Any crash or
// sanitizer report is a fault; so is an envelope that is not valid JSON, or a
// value that does not read back the same after writing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/handle.h"
#include "engine/open.h"
#include "json/scanner.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // One engine on a private in-memory store, as the module opens it.
  static std::unique_ptr<bx::engine::Engine> engine =
      std::move(bx::engine::open_engine(bx::engine::EngineOptions{}).value().engine);
  const std::string envelope = bx::engine::handle_request_json(*engine, text);
  auto reply = bx::json::parse_value(envelope);
  if (!reply || !reply->find("status")) std::abort();

  if (auto v = bx::json::parse_buffered(text)) {
    const std::string once = bx::json::to_string(*v);
    auto again = bx::json::parse_buffered(once);
    if (!again || bx::json::to_string(*again) != once) std::abort();
  }
  return 0;
}
