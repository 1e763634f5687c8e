/*
 * Merges the held-back operations with those of each changed record into one list sorted by
 * sequence number.
 */
#include "domain/op_window.h"

#include <algorithm>
#include <set>
#include <utility>


namespace bx::domain {

using store::Op;

DomainResult<std::vector<Op>> read_op_window(store::Connection& c, std::span<const store::OpChange> changes) {
  // Held creations (and what waits behind them) are dead entries.
  BX_LET(std::vector<Op> out,
         from_store(store::read_held_back_ops(c)));
  std::set<int64_t> seen;
  for (const Op& op : out) seen.insert(op.seq);
  // Keyed by views into `changes`, which stays untouched here, so a record changed twice is read
  // once.
  std::set<std::pair<std::string_view, std::string_view>> records;
  for (const store::OpChange& ch : changes) {
    if (!records.emplace(ch.entity, ch.entity_id).second) continue;
    BX_LET(std::vector<Op> ops, from_store(store::read_record_ops_without_delete_event(c, ch.entity, ch.entity_id)));
    // An operation that both reads return is kept once.
    for (Op& op : ops)
      if (seen.insert(op.seq).second) out.push_back(std::move(op));
  }
  std::sort(out.begin(), out.end(), [](const Op& a, const Op& b) { return a.seq < b.seq; });
  return out;
}

}  // namespace bx::domain
