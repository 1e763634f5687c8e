// Ordering keys: every ordered row carries a position text and siblings are
// shown in the byte order of these texts. A row placed between two others
// gets a key strictly between theirs, so no other row is renumbered.
//
// A key is made of the 62 digits 0-9, A-Z, a-z (ASCII order is value order):
// a head letter giving the length n of the integer part ("a" 2 ... "z" 27 for
// integers from zero upward, "Z" 2 ... "A" 27 below zero), the n - 1 integer
// digits, then a fraction that never ends in "0". Keys made at the open ends
// stay short (a0, a1, ..., az, b00 going up; a0, Zz, Zy, ... going down);
// fractions only grow where two keys are close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace bx::position {

using PositionKey = std::string;

enum class PositionError : uint8_t {
  Order,         // "position order": lower not strictly below upper
  Range,         // "position range": beyond the largest or smallest integer
  Head,          // "position head": a neighbour empty or not starting with a letter
  Integer,       // "position integer": a neighbour shorter than its integer part
  TrailingZero,  // "position trailing zero": a fraction ending in "0"
};

template <class T>
using PositionResult = Result<T, PositionError>;

// The message text of an error.
std::string_view fmt_position_error(PositionError e);

// 1 to 512 digits, a head letter, the whole integer part, no trailing "0"
// after it, and not the smallest integer ("A" and 26 "0").
bool is_valid_position(std::string_view key);

// A key strictly between the neighbours (none = open end). Callers pass
// stored keys that passed is_valid_position, or keys made here.
PositionResult<PositionKey> position_key_between(std::optional<std::string_view> lower,
                                                 std::optional<std::string_view> upper);

// n keys in ascending order, all strictly between the neighbours.
PositionResult<std::vector<PositionKey>> positions_between_split(
    std::optional<std::string_view> lower, std::optional<std::string_view> upper, size_t n);

// The current key of an item, or none.
using PositionLookup = std::function<std::optional<std::string>(std::string_view item)>;
// An optional random suffix for each new key.
using SuffixSource = std::function<std::optional<std::string>()>;
using PositionMap = std::unordered_map<std::string, PositionKey>;

// Keys for a whole ordered list: the longest strictly increasing run of
// valid current keys is kept, every other item gets a new key between its
// kept neighbours; with a suffix source each new key takes the suffix when
// the longer key still fits. Kept neighbours too close for the new keys
// between them to fit the bound give theirs up to a wider run, so no key
// handed out is invalid. The result's keys ascend in item order.
PositionResult<PositionMap> positions_between(std::span<const std::string> items,
                                              const PositionLookup& lookup,
                                              const SuffixSource& suffix = nullptr);

// n keys strictly between the neighbours, spread evenly over the gap and
// only as long as that spread needs, so every gap they leave is as wide as
// it can be. At an open end they are those of positions_between_split,
// which stay short there. "position range" when they would not fit the
// bound.
PositionResult<std::vector<PositionKey>> spread_keys(std::optional<std::string_view> lower,
                                                     std::optional<std::string_view> upper, size_t n);

// A new item placed among siblings: its key, and the new keys of the
// siblings moved to make room for it.
struct Placed {
  PositionKey key;
  size_t first = 0;                // the first sibling moved
  std::vector<PositionKey> moved;  // for the siblings from `first` on, in order
};
// Places a new item before keys[index] (after the last when index is the
// size); keys are the siblings' stored texts in display order, empty for
// none. Repeated placements into one gap lengthen its keys; once the key
// there would be long, the siblings around the gap (at most kStretchSide on
// each side) are spread evenly between the keys just outside them, when that
// shortens the keys enough. Neighbours whose keys are invalid or repeat
// their neighbour's never bound the gap: they are moved too, keeping their
// place. "position range" when no key within the bound can be made.
PositionResult<Placed> place_among(std::span<const std::string_view> keys, size_t index,
                                   const SuffixSource& suffix = nullptr);
// The most siblings on each side of the gap that one placement moves to make
// room, besides neighbours whose keys are invalid or repeated.
inline constexpr size_t kStretchSide = 32;

// Building blocks of position_key_between.
// A digit text strictly between a and b (above a when b is none).
PositionResult<std::string> position_midpoint(std::string_view a,
                                              std::optional<std::string_view> b);
// The next / previous integer part; none past the largest / smallest.
std::optional<std::string> increment_integer(std::string_view integer_part);
std::optional<std::string> decrement_integer(std::string_view integer_part);

}  // namespace bx::position
