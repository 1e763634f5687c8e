#include "sync/push_batch.h"

#include <algorithm>
#include <unordered_map>

#include "hlc/hlc.h"
#include "json/text.h"
#include "quick/text/utf8.h"
#include "store/entity_kinds.h"
#include "store/wire_op.h"

namespace bx::sync {

using store::Op;
using store::OpKind;

std::vector<Op> select_push_batch(std::span<const Op> pending, size_t requested) {
  const size_t limit = std::min(requested, kMaxPushOps);
  std::vector<Op> batch;
  // The fields each row's operations in the batch write (views into
  // `pending`). An operation writing one of them again was made on what the
  // earlier one wrote, whose version only its answer brings: it waits for
  // that answer to be its base.
  std::unordered_map<std::string, std::vector<std::string_view>> written;
  size_t bytes = 0;
  for (const Op& op : pending) {
    std::string key = store::entity_key(op.entity, op.entity_id);
    std::vector<std::string_view> fields = store::written_fields(op);
    const auto row = written.find(key);
    if (row != written.end() && std::any_of(fields.begin(), fields.end(), [&](std::string_view f) {
          return std::find(row->second.begin(), row->second.end(), f) != row->second.end();
        }))
      break;
    const size_t length = store::wire_op_text(store::to_wire_op(op)).size();
    if (!batch.empty() && (batch.size() >= limit || bytes + length > kMaxPushBytes)) break;
    batch.push_back(op);
    bytes += length;
    if (row != written.end()) {
      row->second.insert(row->second.end(), fields.begin(), fields.end());
    } else {
      written.emplace(std::move(key), std::move(fields));
    }
  }
  return batch;
}

std::vector<Op> select_expired_ops(std::span<const Op> pending, int64_t now, int64_t server_now) {
  // Both times are not negative (a stamp holds 48 bits of ms), so neither
  // difference can overflow.
  const auto old = [](int64_t at_now, int64_t at) { return at_now > at && at_now - at > kOpExpiryMs; };
  std::vector<Op> expired;
  for (const Op& op : pending) {
    const auto stamp = hlc::parse_hlc_text(op.hlc);
    const bool made = op.created_at > 0;
    if (!stamp && !made) continue;
    if (stamp && !old(server_now, int64_t(stamp->ms))) continue;
    if (made && !old(now, op.created_at)) continue;
    expired.push_back(op);
  }
  return expired;
}

OpResult synthetic_rejection(const Op& op, uint16_t status, std::string_view code) {
  return {op, json::Value(json::Object{{"status", json::Value("rejected")},
                                       {"http", json::Value(status)},
                                       {"error", json::Value(code)}})};
}

std::string derive_op_id(std::string_view op_id, uint32_t seed) {
  const std::string text = json::is_valid_utf8(op_id) ? std::string(op_id) : json::utf8_lossy(op_id);
  uint32_t h = 2166136261u ^ seed;
  const auto feed = [&h](uint32_t unit) { h = (h ^ unit) * 16777619u; };
  size_t head_end = 0;  // byte end of the first 24 characters
  size_t chars = 0;
  std::string prefix;  // the first four characters other than "-"
  size_t prefix_chars = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = quick::utf8_length(static_cast<unsigned char>(text[i]));
    const char32_t c = quick::decode_at(text, i);
    if (c >= 0x10000) {
      feed(0xD800 + ((c - 0x10000) >> 10));
      feed(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      feed(c);
    }
    if (c != U'-' && prefix_chars < 4) {
      prefix.append(text, i, n);
      ++prefix_chars;
    }
    i += n;
    if (++chars == 24) head_end = i;
  }
  if (chars < 24) head_end = text.size();

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = text.substr(0, head_end);
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 15];
  out += prefix;  // 8 hex digits and at most 4 characters: the 12 of the tail
  return out;
}

}  // namespace bx::sync
