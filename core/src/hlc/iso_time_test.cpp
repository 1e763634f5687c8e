/*
 * Pins the time texts with tables of fixed cases for writing, accepted reading and refused
 * reading, then reads back random times. The tables also hold the reader's leniencies, so a
 * stricter or looser parser shows up as a failing row.
 */
#include "hlc/iso_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace bx::hlc {
namespace {

// Lets rows give a date as its day number since 1970-01-01.
constexpr int64_t kDay = 86'400'000;

// The rows cover both sides of the epoch, of year 0 and of year 10000, where the width of the year
// changes, and both ends of int64_t, where multiplying the day back would overflow.
TEST(IsoTime, Format) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
      {11016 * kDay, "2000-02-29T00:00:00.000Z"},
      {-62135596800000, "0001-01-01T00:00:00.000Z"},
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
      {-62167219200001, "-001-12-31T23:59:59.999Z"},
      {-30610224000000, "1000-01-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {253402300800000, "10000-01-01T00:00:00.000Z"},
      {INT64_MAX, "292278994-08-17T07:12:55.807Z"},
      {INT64_MIN, "-292275055-05-16T16:47:04.192Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_iso_time_ms(c.ms), c.text) << c.ms;
}

// A refusal fails a row as a wrong value does, since the expected side is a filled optional. Signs
// count inside a slice: the hour "-1" moves the time one hour before midnight.
TEST(IsoTime, ParseAccepted) {
  const int64_t d = 19723 * kDay;  // 2024-01-01
  struct Case {
    const char* text;
    int64_t ms;
  } cases[] = {
      {"2024-01-01", d},
      {"2024-01-01T10:30", d + 37'800'000},
      {"2024-01-01 10:30", d + 37'800'000},
      {"2024-01-01T10:30:15", d + 37'815'000},
      {"2024-01-01T10:30:15.5", d + 37'815'500},
      {"2024-01-01T10:30:15.05Z", d + 37'815'050},
      {"2024-01-01T10:30:15.123456z", d + 37'815'123},
      {"2024-01-01T10:30:15.Z", d + 37'815'000},
      {"2024-01-01T10:30.5", d + 37'800'500},  // no seconds: the fraction follows the minutes
      {"2024-01-01T10:30:15+02:00", d + 37'815'000 - 7'200'000},
      {"2024-01-01T10:30:15-01:30", d + 37'815'000 + 5'400'000},
      {"2024-01-01T10:30+02x00", d + 37'800'000 - 7'200'000},  // the separator is not examined
      {"2024-01-01T10x30", d + 37'800'000},
      {"2024-01-01T24:00", d + kDay},
      {"2024-01-01T99:99:99", d + 99 * 3'600'000 + 99 * 60'000 + 99'000},
      {"2023-02-31", 19419 * kDay},  // rolls over to 3 March
      {"2024-02-31", 19784 * kDay},  // leap year: 2 March
      {"+123-01-01", -674603 * kDay},
      {"-123-01-01", -764452 * kDay},
      {"2024-+1-+1", d},
      {"2024-01-01T-1:00", d - 3'600'000},
      {"1970-01-01T00:00:01Z", 1000},
      {"1969-12-31T23:59:59.999Z", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso_time_ms(c.text), std::optional<int64_t>(c.ms)) << c.text;
}

// Each row breaks one rule. "T10:5Z" is long enough to reach the minutes, whose slice "5Z" then
// fails; in "15.5.5" the second point ends the fraction and is left over as an unknown zone.
TEST(IsoTime, ParseRefused) {
  for (const char* bad : {"", "2024-01-0", "20240101", "2024/01/01", "2024-13-01", "2024-00-10",
                          "2024-01-32", "2024-01-00", "2024-01-01T10:5Z", "2024-01-01T10", "2024-01-01X10:30",
                          "2024-01-01T10:30+0200", "2024-01-01T10:30+02:00Z", "2024-01-01T10:30 ",
                          "2024-01-01T10:30:1", "2024-01-01T1a:30", "2024-01-01T10:30Zulu",
                          "2024-01-01T10:30\xC3\xA9", "2024-01-01T10:30:15+02:0a", "2024-+-01", "abcd-01-01",
                          "2024-01-01T10:30:15.5.5"})
    EXPECT_EQ(parse_iso_time_ms(bad), std::nullopt) << bad;
  // A non-ASCII byte anywhere refuses the text.
  EXPECT_EQ(parse_iso_time_ms("2024-01-01\xC2\xA0"), std::nullopt);
}

// The fixed seed gives the same times on every run with a given standard library. The bounds are
// the first millisecond of year 0 and the last of year 9999, both of which also stand in the
// Format table.
TEST(IsoTime, RoundTripsEveryFormattedTime) {
  std::mt19937_64 rng(7);
  // Four-digit years read back exactly; wider years are not time texts.
  std::uniform_int_distribution<int64_t> ms(-62167219200000, 253402300799999);
  for (int i = 0; i < 20000; ++i) {
    const int64_t t = ms(rng);
    EXPECT_EQ(parse_iso_time_ms(format_iso_time_ms(t)), t) << t;
  }
}

}  // namespace
}  // namespace bx::hlc
