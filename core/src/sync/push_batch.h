// What one push of the sync exchange carries. The pending operations go out
// in log order, in their wire form, in batches bounded by count and by the
// size of their text; operations too old for the server to take are settled
// here as refused instead of being sent; and an operation that has to be
// sent again under a new identity gets one derived from its old id, so the
// same operation renamed twice in one run gets two different ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "store/oplog.h"

namespace bx::sync {

// A push holds at most this many operations, and at most this many bytes of
// operation text unless a single operation is larger (it then goes alone).
inline constexpr size_t kMaxPushOps = 500;
inline constexpr size_t kMaxPushBytes = 900000;
// An operation made more than this long ago (85 days or more) is no longer
// pushed.
inline constexpr int64_t kOpExpiryMs = 7343999999;

// An operation with the result object it is settled with, in the form of a
// server result.
using OpResult = std::pair<store::Op, json::Value>;

// Copies of the leading operations that make one push: at most
// min(requested, kMaxPushOps) of them and kMaxPushBytes of wire text (the
// first is always taken). The batch also ends before an operation that
// writes a field (store::written_fields) an earlier operation of the same
// row in it writes: a second edit of a field, or a delete or remove after a
// create or add, goes in a later push, with the version the earlier one's
// answer brings as its base.
std::vector<store::Op> select_push_batch(std::span<const store::Op> pending, size_t requested);

// A push of more than one operation refused with 400 or 413 is retried with
// half as many; a single one so refused is settled with
// synthetic_rejection(op, status, "invalid_request").
inline bool is_size_refusal(uint16_t status) { return status == 400 || status == 413; }
inline size_t halved_batch_size(size_t pushed) { return pushed / 2; }

// Copies of the operations made more than kOpExpiryMs ago. An operation's
// age is read on each clock it has: the device's, from its positive
// created_at to `now`, and the server's, from the milliseconds of its stamp
// to `server_now` (the local now plus the server clock skew). It expires
// only when every one of them says so, so that a skew that jumped (one
// answer carrying another device's clock far ahead) or a device clock set
// right since never ages what was made minutes ago; one with neither time
// never expires.
std::vector<store::Op> select_expired_ops(std::span<const store::Op> pending, int64_t now, int64_t server_now);

// The operation paired with {"status": "rejected", "http": status,
// "error": code}.
OpResult synthetic_rejection(const store::Op& op, uint16_t status, std::string_view code);

// The first 24 characters of the old id, then 8 hex digits of the FNV-1a
// hash of its UTF-16 units (offset basis XOR seed) and its first four
// characters other than "-", cut to 12: a UUID keeps its first four groups.
std::string derive_op_id(std::string_view op_id, uint32_t seed);

}  // namespace bx::sync
