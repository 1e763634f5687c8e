// Scanner: reads JSON text (RFC 8259) with the exact fault messages and
// positions the engine's callers see. Every reader of a text is built on it:
// whole values (parse_buffered, parse_value), and readers that take a tag
// straight from the text before buffering the rest (scan_tagged).
//
// Positions follow one rule: the line counts from 1, the column is the number
// of bytes of that line that were read. Some faults are reported at the byte
// being looked at (peek_error), others after it was read (error); the
// distinction is part of the messages the host sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/value.h"

namespace bx::json {

// Arrays and objects may nest 127 deep; opening the 128th level fails.
inline constexpr int kMaxDepth = 128;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  // Objects keep repeated keys as separate members (true) or let a repeated
  // key replace the earlier value in its place (false).
  void keep_repeated_keys(bool keep) { keep_repeats_ = keep; }
  // An escaped surrogate that is not half of a pair (a lone trailing one, a
  // leading one not followed at once by an escaped trailing one) fails the
  // read (false) or reads as U+FFFD (true).
  void replace_lone_surrogates(bool replace) { replace_lone_surrogates_ = replace; }

  // Skips whitespace; the next byte, or none at the end of the text.
  std::optional<char> peek_ws();
  std::optional<char> peek() const {
    return i_ < s_.size() ? std::optional<char>(s_[i_]) : std::nullopt;
  }
  void eat() { ++i_; }
  size_t index() const { return i_; }

  Position position() const { return position_of(i_); }
  Position peek_position() const { return position_of(i_ + 1 < s_.size() ? i_ + 1 : s_.size()); }
  ReaderError error(std::string_view msg) const { return {std::string(msg), position()}; }
  ReaderError peek_error(std::string_view msg) const { return {std::string(msg), peek_position()}; }
  // Gives an error without a position the current one.
  ReaderError fix(ReaderError e) const {
    if (!e.position) e.position = position();
    return e;
  }

  // One whole value at the current place.
  ReadResult<Value> parse_value();
  // A string whose opening quote was already eaten.
  ReadResult<std::string> parse_string_body();
  // Only whitespace may follow: else "trailing characters".
  Status end();

  // Building blocks of readers that walk an object or array themselves. Each
  // mirrors one step of walking a container and fails as that step does.
  Status enter();  // depth check before an opening bracket or brace
  void leave() { ++depth_left_; }
  ReadResult<bool> has_next_key(bool& first);
  ReadResult<bool> has_next_element(bool& first);
  Status object_colon();
  Status end_object();
  Status end_array();
  // A string value where an identifier is expected; any other value is read
  // and refused with "invalid type: {found}, expected {expected}".
  ReadResult<std::string> parse_identifier(std::string_view expected);

 private:
  Position position_of(size_t i) const;
  ReadResult<Value> parse_number(bool positive);
  Status parse_ident(std::string_view rest);
  Status parse_escape(std::string& out);
  Status parse_unicode_escape(std::string& out);
  ReadResult<uint16_t> decode_hex_escape();
  // The escaped trailing surrogate at the current place, without reading it.
  std::optional<uint16_t> trailing_surrogate_ahead() const;
  ReadResult<Value> parse_array();
  ReadResult<Value> parse_object();

  std::string_view s_;
  size_t i_ = 0;
  int depth_left_ = kMaxDepth;
  bool keep_repeats_ = true;
  bool replace_lone_surrogates_ = false;
};

// The whole text as one value, keeping repeated keys (values nested in a
// request) or merging them (stored records, server bodies).
ReadResult<Value> parse_buffered(std::string_view text);
ReadResult<Value> parse_value(std::string_view text);
// A server's answer: as parse_value, but a lone surrogate escape reads as
// U+FFFD. Another client may cut a text in the middle of a surrogate pair
// (JavaScript writes the half left as "\ud83d"); one such value must not make
// the whole answer unreadable. Requests and stored records stay strict.
ReadResult<Value> parse_answer(std::string_view text);

// An internally tagged union at the top of a text: an object whose first
// member named `tag` is a string naming a variant (other members are held in
// order), or an array whose first element is that string (the other elements
// are held). Everything but the tag is buffered for the variant's reader.
struct Tagged {
  size_t variant;
  Value rest;  // Object (object form) or Array (array form)
};
ReadResult<Tagged> scan_tagged(Scanner& sc, std::string_view tag,
                               std::span<const std::string_view> names,
                               std::string_view expecting);

}  // namespace bx::json
