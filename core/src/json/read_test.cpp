/*
 * Checks the table-driven JSON writer and reader on small structs declared here. Constexpr tables
 * list the fields and union variants of each struct, and overloads such as json_def tie a table to
 * its type. write_text turns a struct into text through its table, and read_as goes back through
 * the same table from a parsed Value. The expected texts are compared whole, so table order,
 * left-out members and defaults are all part of what is tested.
 */
#include "json/read.h"

#include <gtest/gtest.h>

#include "json/scanner.h"

namespace bx::json {
namespace {

enum class Shade : uint8_t { Light, Dark };
constexpr std::string_view kShades[] = {"light", "dark"};
// The pointer is unnamed and never read; its type alone picks the overload. Names stand in
// enumerator order, so Dark, value 1, is "dark".
std::span<const std::string_view> plain_enum_names(Shade*) { return kShades; }

// A struct whose kind member selects the variant, and whose "kind" object is
// made of its own members.
struct Item {
  enum class Kind : uint8_t { Plain, Dated };
  Kind kind = Kind::Plain;
  std::optional<std::string> day;  // Dated
  std::string title;
  bool done = false;
  uint32_t count = 0;
  std::optional<int64_t> at;
  std::vector<std::string> tags;
  std::map<std::string, int64_t, std::less<>> marks;
  uint64_t pending = 0;
  std::optional<Shade> shade;
  std::string_view note;  // written only
  bool operator==(const Item&) const = default;
};

// An unset day is still written, as "day":null, which the Dated item below shows.
constexpr FieldDef kDated[] = {field<&Item::day>("day", Presence::Optional)};
constexpr VariantDef kKinds[] = {
    {"plain", {}, &set_kind<&Item::kind, Item::Kind::Plain>},
    {"dated", {"struct variant Kind::Dated", kDated}, &set_kind<&Item::kind, Item::Kind::Dated>},
};
// The tag "type" is written into the same object as the variant's own fields, giving
// {"type":"dated","day":null}.
constexpr UnionDef kKind{"type", "internally tagged enum Kind", kKinds, &kind_index<&Item::kind>};

// Members are written in this order. IfSet leaves out false, 0, an empty list or an unset
// optional, while a plain Defaulted or OptionalDefaulted member is written even when empty, as {}
// or null.
constexpr FieldDef kItemFields[] = {
    record_as<kKind>("kind"),
    field<&Item::title>("title"),
    field<&Item::done>("done", Presence::Defaulted, Write::IfSet),
    field<&Item::count>("count", Presence::Defaulted, Write::IfSet),
    field<&Item::at>("at", Presence::OptionalDefaulted),
    field<&Item::tags>("tags", Presence::Defaulted, Write::IfSet),
    field<&Item::marks>("marks", Presence::Defaulted),
    field<&Item::pending>("pending", Presence::Defaulted, Write::DecimalText),
    field<&Item::shade>("shade", Presence::OptionalDefaulted, Write::IfSet),
    field<&Item::note>("note", Write::IfSet),
};
constexpr StructDef kItem{"struct Item", kItemFields};
const StructDef& json_def(Item*) { return kItem; }

struct Pair {
  std::string a;
  bool b = false;
};
constexpr FieldDef kPairFields[] = {field<&Pair::a>("a"), field<&Pair::b>("b")};
// The last argument makes Pair positional, so it is written as an array, ["x",true], and the order
// of kPairFields then carries the meaning.
constexpr StructDef kPair{"struct Pair", kPairFields, true};
const StructDef& json_def(Pair*) { return kPair; }

struct Box {
  std::variant<Pair, Shade> inner;
};
// Entries follow the order of the std::variant's alternatives, as the template index in each must
// match its place. The "pair" entry uses the fields by name, so a Pair in here becomes an object
// although Pair alone is an array. The "shade" entry has no fields, so the Shade held is not
// written.
constexpr VariantDef kInner[] = {
    {"pair", {"struct variant Inner::Pair", kPairFields}, &emplace_variant<decltype(Box::inner), 0>,
     &variant_content<decltype(Box::inner), 0>},
    {"shade", {}, &emplace_variant<decltype(Box::inner), 1>, &variant_content<decltype(Box::inner), 1>},
};
constexpr UnionDef kInnerDef{"type", "internally tagged enum Inner", kInner,
                             &variant_index<decltype(Box::inner)>};

enum class Side : uint8_t { Left, Right };
constexpr std::string_view kSides[] = {"left", "right"};
// Each enumerator becomes a variant without fields, so a Side is written as an object holding just
// its tag.
constexpr auto kSideVariants = unit_variants<Side>(kSides);
constexpr UnionDef kSide{"type", "internally tagged enum Side", kSideVariants, &enum_index<Side>};
const UnionDef& json_def(Side*) { return kSide; }

TEST(TableWriter, EachRuleOnSetAndUnsetValues) {
  Item bare;
  bare.title = "t";
  EXPECT_EQ(write_text(bare), R"({"kind":{"type":"plain"},"title":"t","at":null,"marks":{},"pending":"0"})");

  Item full;
  full.kind = Item::Kind::Dated;
  full.title = "a\"b";
  full.done = true;
  full.count = 3;
  full.at = -5;
  full.tags = {"x"};
  // Put in as b, a but expected as a, b, since std::map keeps its keys sorted.
  full.marks = {{"b", 2}, {"a", 1}};
  // The largest uint64_t, 2^64 - 1. DecimalText puts it in quotes with all its digits.
  full.pending = 18446744073709551615u;
  full.shade = Shade::Dark;
  full.note = "n";
  EXPECT_EQ(write_text(full),
            R"({"kind":{"type":"dated","day":null},"title":"a\"b","done":true,"count":3,"at":-5,"tags":["x"],)"
            R"("marks":{"a":1,"b":2},"pending":"18446744073709551615","shade":"dark","note":"n"})");
}

TEST(TableWriter, UnionsAndPositionalStructs) {
  EXPECT_EQ(write_text(Pair{"x", true}), R"(["x",true])");
  const Box pair{Pair{"x", false}}, shade{Shade::Dark};
  Writer w;
  w.begin_array();
  // Box has no json_def of its own, so its union table is passed by hand together with the
  // object's address.
  write_union(w, &pair, kInnerDef);
  write_union(w, &shade, kInnerDef);
  write(w, std::vector<Side>{Side::Right, Side::Left});
  w.end_array();
  EXPECT_EQ(w.text(), R"([{"type":"pair","a":"x","b":false},{"type":"shade"},[{"type":"right"},{"type":"left"}]])");
}

// Small texts are copied out and large ones hand the buffer over; either
// way the writer is left empty and writes on, also after a move.
TEST(Writer, TakeLeavesItEmptyAndWritingOn) {
  for (const size_t n : {size_t(0), size_t(10), size_t(4000), size_t(5000), size_t(300000)}) {
    // The last reserve, 1048576 bytes, is larger than any text made here, while 0 and 16 are too
    // small for the longer pieces, so the buffer is tried both with room to spare and when it must
    // grow.
    for (const size_t reserve : {size_t(0), size_t(16), size_t(1 << 20)}) {
      const std::string piece(n, 'x');
      Writer w(reserve);
      w.begin_array();
      w.string(piece);
      w.u64(7);
      w.end_array();
      const std::string want = "[\"" + piece + "\",7]";
      EXPECT_EQ(w.text(), want);
      EXPECT_EQ(w.take(), want) << n << " " << reserve;
      EXPECT_EQ(w.text(), "");
      Writer moved = std::move(w);
      moved.begin_object();
      moved.string_member("k", piece);
      moved.end_object();
      EXPECT_EQ(moved.take(), "{\"k\":\"" + piece + "\"}") << n << " " << reserve;
      // Move assignment is tried as well as the move construction above, into a writer that has
      // itself been moved from.
      w = std::move(moved);
      w.boolean(true);
      EXPECT_EQ(w.take(), "true");
      // A value kept in parts, also in a writer moved from, and with its
      // size said short or long, writes as raw() writes it whole.
      const std::string parts[] = {"[1,\"", piece, "\",{}]"};
      const std::string whole = parts[0] + parts[1] + parts[2];
      Writer from = std::move(w);
      // The size is only a hint: none, the exact one and twice too much must all give the same
      // text.
      for (const size_t size : {size_t(0), whole.size(), whole.size() * 2})
        for (Writer* x : {&w, &from}) {
          x->begin_array();
          x->raw_parts(size, [&](const auto& put) {
            for (const std::string& p : parts) put(p);
          });
          // A second element right after the parts shows that the comma is placed as after any
          // other value.
          x->raw(piece);
          x->end_array();
          EXPECT_EQ(x->take(), "[" + whole + "," + piece + "]") << n << " " << reserve << " " << size;
        }
    }
  }
}

TEST(TableWriter, WhatOneTableWritesItReadsBack) {
  Item item;
  item.kind = Item::Kind::Dated;
  item.day = "2026-01-02";
  item.title = "t";
  item.done = true;
  item.at = 7;
  item.tags = {"a", "b"};
  item.marks = {{"k", -1}};
  item.shade = Shade::Light;
  const std::string text = write_text(item);
  auto v = parse_value(text);
  ASSERT_TRUE(v);
  // "pending" is written as text, so it reads only as written by a reader
  // of its own; drop it from the copy that goes back through the table.
  Value copy = *v;
  copy.erase("pending");
  auto back = read_as<Item>(copy);
  ASSERT_TRUE(back) << back.error().message;
  // Equality covers every member. Item's pending stayed 0, so the default rebuilds the member
  // dropped from the copy.
  EXPECT_EQ(*back, item);
  EXPECT_EQ(write_text(*back), text);

  // A member that is only written refuses to be read.
  copy.set("note", Value("n"));
  EXPECT_EQ(read_as<Item>(copy).error().message,
            R"(invalid type: string "n", expected a value that is only written)");
}

}  // namespace
}  // namespace bx::json
