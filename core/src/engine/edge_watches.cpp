#include "engine/edge_watches.h"

#include <map>
#include <memory>
#include <mutex>

namespace bx::engine {

domain::EdgeWatch& edge_watch_of(const store::SharedStore& store) {
  // Keyed by the handle's control block: a weak pointer keeps it from being
  // reused while its entry exists, so a new store never meets an old watch.
  static std::mutex mu;
  static std::map<std::weak_ptr<store::StoreHandle>, std::unique_ptr<domain::EdgeWatch>,
                  std::owner_less<std::weak_ptr<store::StoreHandle>>>
      watches;
  std::lock_guard lock(mu);
  std::erase_if(watches, [](const auto& entry) { return entry.first.expired(); });
  auto& watch = watches[store];
  if (!watch) watch = std::make_unique<domain::EdgeWatch>();
  return *watch;
}

}  // namespace bx::engine
