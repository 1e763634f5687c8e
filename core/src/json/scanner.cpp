/*
 * Reads JSON text in one forward pass over s_ with i_ as the cursor, and gives a Value or the
 * first fault met. parse_value looks at one character and hands on to the string, number, array or
 * object parser, the last two calling it again for what they hold. has_next_element and
 * has_next_key drive the container loops and stop on the closing bracket without eating it, so
 * end_array or end_object must follow. The free functions set a Scanner's options, read one value
 * and require that nothing comes after it; scan_tagged separates a union's tag from its content.
 */
#include "json/scanner.h"

#include "json/text.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <locale.h>
#include <memory>
#include <unordered_map>

namespace bx::json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kKeyMustBeString = "key must be a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// From this many members on, an object's repeated keys are found by hash.
constexpr size_t kIndexedKeys = 32;

// Stands in for an unpaired surrogate when replace_lone_surrogates_ is set.
constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Every byte that ends a run of plain string content.
struct EscapeTable {
  // Indexed by the byte as unsigned. Bytes from 0x80 up stay false, so UTF-8 sequences are copied
  // as they stand.
  bool t[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t[int('"')] = true;
    t[int('\\')] = true;
  }
};
constexpr EscapeTable kEscape;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Correctly rounded text-to-double in the C locale, whatever the process's.
double c_strtod(const char* begin, char** end) {
  // Made on the first call and kept for the life of the process. Under a locale with a decimal
  // comma, plain strtod would stop at the point in 1.5 and give 1.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return strtod_l(begin, end, c_locale);
}

}  // namespace

Position Scanner::position_of(size_t i) const {
  Position p;
  size_t start = 0;
  for (size_t k = i; k > 0; --k)
    if (s_[k - 1] == '\n') {
      start = k;
      break;
    }
  uint64_t lines = 0;
  for (size_t k = 0; k < start; ++k) lines += s_[k] == '\n';
  p.line = 1 + lines;
  p.column = i - start;
  return p;
}

// Leaves the cursor on the character it returns, so the caller must eat() it. Nothing is returned
// at the end of the text.
std::optional<char> Scanner::peek_ws() {
  while (i_ < s_.size()) {
    const char c = s_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++i_;
  }
  return std::nullopt;
}

Status Scanner::end() {
  if (peek_ws()) return err(peek_error("trailing characters"));
  return Ok{};
}

// Counts down before it tests, so a depth_left_ of n allows n - 1 containers open at once. This
// also bounds the recursion of parse_value, and each container read to its end must give its level
// back with leave().
Status Scanner::enter() {
  if (--depth_left_ == 0) return err(peek_error("recursion limit exceeded"));
  return Ok{};
}

// The caller has eaten the first letter. What follows the word is not looked at: for "nullx" this
// succeeds and the x is left for whoever reads next.
Status Scanner::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) return err(error(kEofValue));
    const char c = s_[i_++];
    if (c != expected) return err(error("expected ident"));
  }
  return Ok{};
}

ReadResult<uint16_t> Scanner::decode_hex_escape() {
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    return err(error(kEofString));
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_digit(s_[i_ + size_t(k)]);
    ok &= h >= 0;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  i_ += 4;
  if (!ok) return err(error("invalid escape"));
  return uint16_t(v);
}

std::optional<uint16_t> Scanner::trailing_surrogate_ahead() const {
  if (s_.size() - i_ < 6 || s_[i_] != '\\' || s_[i_ + 1] != 'u') return std::nullopt;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int h = hex_digit(s_[i_ + k]);
    if (h < 0) return std::nullopt;
    v = v * 16 + h;
  }
  if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
  return uint16_t(v);
}

Status Scanner::parse_unicode_escape(std::string& out) {
  auto first = decode_hex_escape();
  if (!first) return err(std::move(first).error());
  const uint16_t n1 = *first;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) {
    if (!replace_lone_surrogates_) return err(error("lone leading surrogate in hex escape"));
    append_utf8(out, kReplacementCharacter);
    return Ok{};
  }
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return Ok{};
  }
  if (replace_lone_surrogates_) {
    // Only an escaped trailing surrogate right after completes the pair;
    // whatever else follows is read on its own.
    const std::optional<uint16_t> n2 = trailing_surrogate_ahead();
    if (!n2) {
      append_utf8(out, kReplacementCharacter);
      return Ok{};
    }
    i_ += 6;
    // Each half carries ten bits. For D83D and DE00: 0x3D << 10 is 0xF400, with 0x200 it is
    // 0xF600, and adding 0x10000 gives U+1F600.
    append_utf8(out, ((uint32_t(n1 - 0xD800) << 10) | uint32_t(*n2 - 0xDC00)) + 0x10000);
    return Ok{};
  }
  // A leading surrogate must be followed by \u and a trailing surrogate.
  for (char want : {'\\', 'u'}) {
    if (i_ >= s_.size()) return err(error(kEofString));
    const char c = s_[i_++];
    if (c != want) return err(error("unexpected end of hex escape"));
  }
  auto second = decode_hex_escape();
  if (!second) return err(std::move(second).error());
  const uint16_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return err(error("lone leading surrogate in hex escape"));
  append_utf8(out, ((uint32_t(n1 - 0xD800) << 10) | uint32_t(n2 - 0xDC00)) + 0x10000);
  return Ok{};
}

Status Scanner::parse_escape(std::string& out) {
  if (i_ >= s_.size()) return err(error(kEofString));
  const char c = s_[i_++];
  switch (c) {
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case '/': out.push_back('/'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': return parse_unicode_escape(out);
    default: return err(error("invalid escape"));
  }
  return Ok{};
}

// Starts just past the opening quote and ends just past the closing one. Plain bytes are not
// copied one by one: start marks the run not yet copied, which is appended whole at an escape or
// at the closing quote.
ReadResult<std::string> Scanner::parse_string_body() {
  std::string out;
  size_t start = i_;
  for (;;) {
    while (i_ < s_.size() && !kEscape.t[static_cast<unsigned char>(s_[i_])]) ++i_;
    if (i_ == s_.size()) return err(error(kEofString));
    const char c = s_[i_];
    if (c == '"') {
      out.append(s_.data() + start, i_ - start);
      ++i_;
      return out;
    }
    if (c == '\\') {
      out.append(s_.data() + start, i_ - start);
      ++i_;
      BX_TRY(parse_escape(out));
      // The new run begins after the escape, otherwise its source text would be copied as well.
      start = i_;
      continue;
    }
    ++i_;
    return err(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

// Numbers are scanned digit by digit as strict JSON requires, classified as
// UInt, Int or Double, and converted with correct rounding.
ReadResult<Value> Scanner::parse_number(bool positive) {
  // For a negative number the caller has eaten the minus, so the span steps back over it to let
  // the conversion see the sign.
  const size_t start = positive ? i_ : i_ - 1;
  if (i_ >= s_.size()) return err(error(kEofValue));
  const char first = s_[i_++];
  uint64_t significand = 0;
  bool fits = true;  // the integer digits fit a u64
  if (first == '0') {
    // A leading zero must stand alone, so 01 is refused while 0, 0.5 and 0e1 go on.
    if (i_ < s_.size() && is_digit(s_[i_])) return err(peek_error(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = uint64_t(first - '0');
    while (i_ < s_.size() && is_digit(s_[i_])) {
      const uint64_t d = uint64_t(s_[i_] - '0');
      // Tests for overflow before multiplying. After 1844674407370955161 a 5 still fits, as
      // (UINT64_MAX - 5) / 10 is that same number, but a 6 lowers the bound by one and does not.
      if (fits && (significand > (UINT64_MAX - d) / 10)) fits = false;
      if (fits) significand = significand * 10 + d;
      ++i_;
    }
  } else {
    return err(error(kInvalidNumber));
  }

  // An integer too large for a u64 is not refused; it becomes a double.
  bool is_float = !fits;
  if (i_ < s_.size() && s_[i_] == '.') {
    is_float = true;
    ++i_;
    size_t digits = 0;
    while (i_ < s_.size() && is_digit(s_[i_])) {
      const uint64_t d = uint64_t(s_[i_] - '0');
      // Fraction digits go into the significand too, but there it only serves to tell zero from
      // nonzero, which the exponent overflow below needs.
      if (fits && (significand > (UINT64_MAX - d) / 10)) fits = false;
      if (fits) significand = significand * 10 + d;
      ++i_;
      ++digits;
    }
    if (digits == 0) {
      // A point needs at least one digit after it. The fault differs by whether another character
      // or the end of the text follows.
      if (i_ < s_.size()) return err(peek_error(kInvalidNumber));
      return err(peek_error(kEofValue));
    }
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    is_float = true;
    ++i_;
    bool positive_exp = true;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) positive_exp = s_[i_++] == '+';
    if (i_ >= s_.size()) return err(error(kEofValue));
    const char c = s_[i_++];
    if (!is_digit(c)) return err(error(kInvalidNumber));
    int32_t exp = c - '0';
    while (i_ < s_.size() && is_digit(s_[i_])) {
      const int32_t d = s_[i_++] - '0';
      // The same test before multiplying as for the significand, here against INT32_MAX. So
      // 1e99999999999 is out of range, while 0e99999999999 and 1e-99999999999 are zero, with the
      // remaining digits skipped.
      if (exp > (INT32_MAX - d) / 10) {
        // An exponent beyond 32 bits: huge is out of range, tiny is zero.
        if (significand != 0 && positive_exp) return err(error("number out of range"));
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        return Value(positive ? 0.0 : -0.0);
      }
      exp = exp * 10 + d;
    }
  }

  if (!is_float) {
    if (positive) return Value(significand);
    // An integer cannot hold negative zero, so -0 becomes a double to keep its sign.
    if (significand == 0) return Value(-0.0);
    // The magnitude may be one more than INT64_MAX, as INT64_MIN is -2^63. Subtracting from zero
    // in unsigned arithmetic avoids signed overflow: for 5 it wraps to 2^64 - 5, which converts to
    // -5.
    if (significand <= uint64_t(INT64_MAX) + 1) return Value(int64_t(0 - significand));
    return Value(-double(significand));
  }
  // The span is plain ASCII JSON number syntax, which strtod reads the same.
  std::string text(s_.substr(start, i_ - start));
  // Uses the copy because strtod needs a terminating zero, which a view into the middle of the
  // text does not have.
  const double d = c_strtod(text.c_str(), nullptr);
  // Only overflow is a fault, as in 1e400; a number too small for a double, such as 1e-400, is
  // taken as zero.
  if (std::isinf(d)) return err(error("number out of range"));
  return Value(d);
}

// Called before each element with a flag the caller starts as true. True means the separator is
// eaten and the cursor is on the next element; false means it is on the closing bracket, which
// stays.
ReadResult<bool> Scanner::has_next_element(bool& first) {
  auto c = peek_ws();
  if (!c) return err(peek_error(kEofList));
  if (*c == ']') return false;
  // Before the first element no comma is expected, and none is looked for: in [,1] the comma is
  // left for the value parser to refuse.
  if (first) {
    first = false;
    return true;
  }
  if (*c == ',') {
    eat();
    auto n = peek_ws();
    if (!n) return err(peek_error(kEofValue));
    if (*n == ']') return err(peek_error(kTrailingComma));
    return true;
  }
  return err(peek_error("expected `,` or `]`"));
}

// Works as has_next_element does, but true also promises that the cursor is on a quote, so callers
// eat it without looking.
ReadResult<bool> Scanner::has_next_key(bool& first) {
  auto c = peek_ws();
  if (!c) return err(peek_error(kEofObject));
  if (*c == '}') return false;
  if (first) {
    first = false;
    if (*c == '"') return true;
    return err(peek_error(kKeyMustBeString));
  }
  if (*c == ',') {
    eat();
    auto n = peek_ws();
    if (!n) return err(peek_error(kEofValue));
    if (*n == '"') return true;
    if (*n == '}') return err(peek_error(kTrailingComma));
    return err(peek_error(kKeyMustBeString));
  }
  return err(peek_error("expected `,` or `}`"));
}

Status Scanner::object_colon() {
  auto c = peek_ws();
  if (!c) return err(peek_error(kEofObject));
  if (*c != ':') return err(peek_error("expected `:`"));
  eat();
  return Ok{};
}

// After a loop that ended well the cursor is already on the bracket. The other branches matter to
// scan_tagged, which calls this after a failed walk too, with the cursor wherever the fault left
// it.
Status Scanner::end_array() {
  auto c = peek_ws();
  if (!c) return err(peek_error(kEofList));
  if (*c == ']') {
    eat();
    return Ok{};
  }
  if (*c == ',') {
    eat();
    auto n = peek_ws();
    if (n && *n == ']') return err(peek_error(kTrailingComma));
  }
  return err(peek_error("trailing characters"));
}

Status Scanner::end_object() {
  auto c = peek_ws();
  if (!c) return err(peek_error(kEofObject));
  if (*c == '}') {
    eat();
    return Ok{};
  }
  if (*c == ',') return err(peek_error(kTrailingComma));
  return err(peek_error("trailing characters"));
}

ReadResult<Value> Scanner::parse_array() {
  BX_TRY(enter());
  eat();
  Array items;
  bool first = true;
  for (;;) {
    auto more = has_next_element(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    auto v = parse_value();
    if (!v) return v;
    items.push_back(std::move(v).value());
  }
  BX_TRY(end_array());
  leave();
  return Value(std::move(items));
}

// Members keep the order of the text. Unless repeats are kept, a later value goes into the place
// of the first: {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
ReadResult<Value> Scanner::parse_object() {
  BX_TRY(enter());
  eat();
  Object members;
  // Key hash to position, made once the object is large.
  std::unique_ptr<std::unordered_multimap<size_t, size_t>> index;
  bool first = true;
  for (;;) {
    auto more = has_next_key(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    eat();  // the key's opening quote
    auto key = parse_string_body();
    if (!key) return err(std::move(key).error());
    BX_TRY(object_colon());
    auto v = parse_value();
    if (!v) return v;
    if (!keep_repeats_) {
      // A repeated key replaces the earlier value. Small objects are
      // searched in place; a large one (an answer may carry thousands of
      // keys) through an index of key hashes, so that reading it costs
      // what it holds rather than its square.
      Member* repeated = nullptr;
      if (members.size() < kIndexedKeys) {
        for (auto& m : members)
          if (m.key == *key) {
            repeated = &m;
            break;
          }
      } else {
        const size_t hash = std::hash<std::string_view>{}(*key);
        if (!index) {
          // Made when the object already holds 32 members, so those are entered first. It stores
          // positions rather than pointers, since growing members may move them.
          index = std::make_unique<std::unordered_multimap<size_t, size_t>>();
          for (size_t i = 0; i < members.size(); ++i) index->emplace(std::hash<std::string_view>{}(members[i].key), i);
        }
        // Different keys can share a hash, so the key itself is compared as well.
        for (auto [it, end] = index->equal_range(hash); it != end && !repeated; ++it)
          if (members[it->second].key == *key) repeated = &members[it->second];
        // The size now is the position that the push_back below will give this member.
        if (!repeated) index->emplace(hash, members.size());
      }
      if (repeated) {
        repeated->value = std::move(v).value();
        continue;
      }
    }
    members.push_back(Member{std::move(key).value(), std::move(v).value()});
  }
  BX_TRY(end_object());
  leave();
  return Value(std::move(members));
}

// Decides by the first character after whitespace. Literals, strings and the minus sign have it
// eaten here; arrays and objects leave it to their own parsers, which check the depth first.
ReadResult<Value> Scanner::parse_value() {
  auto c = peek_ws();
  if (!c) return err(peek_error(kEofValue));
  switch (*c) {
    case 'n':
      eat();
      BX_TRY(parse_ident("ull"));
      return Value();
    case 't':
      eat();
      BX_TRY(parse_ident("rue"));
      return Value(true);
    case 'f':
      eat();
      BX_TRY(parse_ident("alse"));
      return Value(false);
    case '-':
      eat();
      return parse_number(false);
    case '"': {
      eat();
      auto s = parse_string_body();
      if (!s) return err(std::move(s).error());
      return Value(std::move(s).value());
    }
    case '[':
      return parse_array();
    case '{':
      return parse_object();
    default:
      if (is_digit(*c)) return parse_number(true);
      return err(peek_error(kExpectedValue));
  }
}

// Succeeds only on a string. Every other kind ends in an error, even a scalar that was read
// without fault.
ReadResult<std::string> Scanner::parse_identifier(std::string_view expected) {
  auto c = peek_ws();
  if (!c) return err(peek_error(kEofValue));
  if (*c == '"') {
    eat();
    return parse_string_body();
  }
  // A value of another kind: scalars are read whole so the fault stands after
  // them; a container is refused where it starts.
  if (*c == '[' || *c == '{') {
    return err(fix(invalid_type(*c == '[' ? Value::array() : Value::object(), expected)));
  }
  if (*c != 'n' && *c != 't' && *c != 'f' && *c != '-' && !is_digit(*c))
    return err(peek_error(kExpectedValue));
  auto v = parse_value();
  if (!v) return err(std::move(v).error());
  return err(fix(invalid_type(*v, expected)));
}

// Leaves the scanner's options as constructed, while the two functions after it set their own.
ReadResult<Value> parse_buffered(std::string_view text) {
  Scanner sc(text);
  auto v = sc.parse_value();
  if (!v) return v;
  BX_TRY(sc.end());
  return v;
}

ReadResult<Value> parse_value(std::string_view text) {
  Scanner sc(text);
  sc.keep_repeated_keys(false);
  auto v = sc.parse_value();
  if (!v) return v;
  BX_TRY(sc.end());
  return v;
}

// Differs from parse_value in that unpaired surrogates become U+FFFD instead of failing the text.
ReadResult<Value> parse_answer(std::string_view text) {
  Scanner sc(text);
  sc.keep_repeated_keys(false);
  sc.replace_lone_surrogates(true);
  auto v = sc.parse_value();
  if (!v) return v;
  BX_TRY(sc.end());
  return v;
}

namespace {

ReadResult<size_t> resolve(Scanner& sc, std::string_view name,
                           std::span<const std::string_view> names) {
  // The result is the position in names, which the caller gets back as Tagged's variant.
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == name) return k;
  return err(sc.fix(unknown_variant(name, names)));
}

}  // namespace

// Accepts an object with the tag anywhere among its members, or an array with the variant's name
// first. The rest is held until the end, as the tag may come last: with tag "type" and the single
// name "x", {"a":1,"type":"x"} gives variant 0 and {"a":1}.
ReadResult<Tagged> scan_tagged(Scanner& sc, std::string_view tag,
                               std::span<const std::string_view> names,
                               std::string_view expecting) {
  auto c = sc.peek_ws();
  if (!c) return err(sc.peek_error(kEofValue));

  if (*c == '{') {
    BX_TRY(sc.enter());
    sc.eat();
    std::optional<size_t> variant;
    Object held;
    auto walk = [&]() -> Status {
      bool first = true;
      for (;;) {
        auto more = sc.has_next_key(first);
        if (!more) return err(std::move(more).error());
        if (!*more) break;
        sc.eat();
        auto key = sc.parse_string_body();
        if (!key) return err(std::move(key).error());
        if (*key == tag) {
          // A second tag is refused even if it names the same variant.
          if (variant) return err(duplicate_field(tag));
          BX_TRY(sc.object_colon());
          auto name = sc.parse_identifier("variant identifier");
          if (!name) return err(std::move(name).error());
          auto k = resolve(sc, *name, names);
          if (!k) return err(std::move(k).error());
          variant = *k;
          continue;
        }
        BX_TRY(sc.object_colon());
        auto v = sc.parse_value();
        if (!v) return err(std::move(v).error());
        // Members other than the tag are held as they come, so a repeated key is kept here
        // whatever the scanner's setting for repeats.
        held.push_back(Member{std::move(key).value(), std::move(v).value()});
      }
      if (!variant) return err(missing_field(tag));
      return Ok{};
    };
    Status walked = walk();
    // The closing brace is looked for even after a fault, as the fault's
    // position counts what was read by then.
    Status closed = sc.end_object();
    sc.leave();
    // A fault from the walk wins over one from the closing brace, which counts only when the walk
    // went well.
    if (!walked) return err(sc.fix(std::move(walked).error()));
    if (!closed) return err(std::move(closed).error());
    // The walk succeeds only with a tag found, so variant is set here.
    return Tagged{*variant, Value(std::move(held))};
  }

  if (*c == '[') {
    BX_TRY(sc.enter());
    sc.eat();
    std::optional<size_t> variant;
    Array held;
    auto walk = [&]() -> Status {
      bool first = true;
      auto more = sc.has_next_element(first);
      if (!more) return err(std::move(more).error());
      // An empty array has no place for the name, which counts as a missing tag.
      if (!*more) return err(missing_field(tag));
      auto name = sc.parse_identifier("variant identifier");
      if (!name) return err(std::move(name).error());
      auto k = resolve(sc, *name, names);
      if (!k) return err(std::move(k).error());
      variant = *k;
      for (;;) {
        // The call above has cleared first, so a comma is now required between the name and each
        // item.
        auto next = sc.has_next_element(first);
        if (!next) return err(std::move(next).error());
        if (!*next) break;
        auto v = sc.parse_value();
        if (!v) return err(std::move(v).error());
        held.push_back(std::move(v).value());
      }
      return Ok{};
    };
    Status walked = walk();
    Status closed = sc.end_array();
    sc.leave();
    if (!walked) return err(sc.fix(std::move(walked).error()));
    if (!closed) return err(std::move(closed).error());
    return Tagged{*variant, Value(std::move(held))};
  }

  // Any other value is read whole and refused.
  auto v = sc.parse_value();
  if (!v) return err(std::move(v).error());
  return err(sc.fix(invalid_type(*v, expecting)));
}

}  // namespace bx::json
