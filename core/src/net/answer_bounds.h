// How much of a server answer the engine keeps or shows: one bound per kind
// of value, each far beyond any real one. A value over its bound is the
// server's fault (or a proxy's); kept whole it would grow every later reply,
// request body and stored record that carries it.
//
// A display text over its bound is cut at a character boundary. An id, a key
// or a token over its bound is no value the engine can use, and a list
// longer than its bound is no answer it can keep: the answer that carries
// either is refused as unreadable ("unavailable"). A sync answer and a
// snapshot page refuse the one value alone (the row, cursor or stream) and
// apply the rest, so that one bad value cannot fail every answer after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/queue.h"

namespace bx::net {

namespace bounds {

// Texts cut at a character boundary (in characters).
inline constexpr size_t kErrorCodeChars = 40;  // an error code the server sends
inline constexpr size_t kNameChars = 256;      // a member's or an owner's display name
inline constexpr size_t kTitleChars = 1000;    // a list's title in a share-link preview
inline constexpr size_t kEmailChars = 320;     // the signed-in user's address
inline constexpr size_t kTimeTextChars = 64;   // a time as the server wrote it

// Values refused over their bound (in bytes).
inline constexpr size_t kIdBytes = 256;     // user, member, list and stream ids, link ids
inline constexpr size_t kEpochBytes = 256;  // access and format epochs
inline constexpr size_t kUrlBytes = 4096;   // a share link's address
inline constexpr size_t kTokenBytes = kMaxHeaderTokenBytes;  // tokens and opaque handles

// Lists refused over their bound (in elements).
inline constexpr size_t kMembers = 1000;  // members of one shared list
inline constexpr size_t kAgents = 1000;   // connected assistants
inline constexpr size_t kStreams = 5000;  // streams (lists with a stream of their own) one account reaches

}  // namespace bounds

// A reader found a value over its bound: the whole answer is refused.
struct OverBound {
  bool operator==(const OverBound&) const = default;
};
template <class T>
using Bounded = Result<T, OverBound>;

// The first `chars` characters of a UTF-8 text (continuation bytes go with
// their lead byte, so a cut never splits a character).
std::string cut_chars(std::string_view text, size_t chars);

// Whether a value refused over its bound fits in `bytes`.
inline bool fits(std::string_view value, size_t bytes) { return value.size() <= bytes; }

}  // namespace bx::net
