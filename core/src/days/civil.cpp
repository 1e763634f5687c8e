/*
 * Converts between day numbers and calendar dates by counting years from 1 March, which puts the
 * leap day last, and by splitting time into 400-year eras of 146097 days. For real dates the two
 * conversions undo each other. Division is floored where negative values can occur, so days before
 * 1970 follow the same rules as later ones.
 */
#include "days/civil.h"

#include "base/checked.h"

namespace bx::days {

// Howard Hinnant's civil-day algorithms, in floored arithmetic so they hold
// for every era.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous year: 1970-01-01 becomes year
  // 1969, mp 10, doy 306.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;                                 // [0, 399]
  const int64_t mp = m > 2 ? int64_t(m) - 3 : int64_t(m) + 9;        // [0, 11]
  const int64_t doy = (153 * mp + 2) / 5 + int64_t(d) - 1;           // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;         // [0, 146096]
  // For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

Civil civil_from_days(int64_t z) {
  z += 719468;
  if (z >= 0 && z < (int64_t(1) << 30)) {
    // Years 0 to about 2.9 million, every day text among them: Neri and
    // Schneider's form of the same calendar in 32-bit arithmetic, with
    // multiplications in place of most divisions (z counts from 0000-03-01).
    const uint32_t n1 = 4 * uint32_t(z) + 3;
    const uint32_t century = n1 / 146097;
    const uint32_t n2 = n1 % 146097 / 4 * 4 + 3;
    // Stands in for a division by 1461, the days in four years: the high 32 bits are the year, the
    // low 32 bits the fraction of a year already passed.
    const uint64_t p2 = uint64_t(2939745) * n2;
    const uint32_t year_of_century = uint32_t(p2 >> 32);
    const uint32_t day_of_year = uint32_t(p2) / 2939745 / 4;  // from March 1
    const uint32_t n3 = 2141 * day_of_year + 197913;
    // Day of year 306 gives n3 = 853059, so month 13 and day 1, which is 1 January.
    const uint32_t month = n3 >> 16, day = (n3 & 0xFFFF) / 2141 + 1;  // month 3..14
    const bool next_year = day_of_year >= 306;  // January or February
    return Civil{int64_t(100 * century + year_of_century) + next_year, next_year ? month - 12 : month, day};
  }
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                  // [0, 146096]
  // The corrections take out leap days before dividing: the era's last day, 146096, becomes 145999
  // and so stays in year 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                // [0, 11]
  const unsigned d = unsigned(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = unsigned(mp < 10 ? mp + 3 : mp - 9);
  return Civil{y + (m <= 2), m, d};
}

bool is_leap_year(int64_t y) {
  return floor_mod(y, 4) == 0 && (floor_mod(y, 100) != 0 || floor_mod(y, 400) == 0);
}

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps the table index in bounds; no month has 0 days, so 0 marks a bad month.
  if (m < 1 || m > 12) return 0;
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Day 0 is a Thursday, hence 4. Reducing n before adding keeps the sum from overflowing at the
// ends of int64.
unsigned weekday_sunday0(int64_t n) { return unsigned((floor_mod(n, 7) + 4) % 7); }
unsigned weekday_monday0(int64_t n) { return unsigned((floor_mod(n, 7) + 3) % 7); }

int64_t local_day_number(int64_t now_ms, int64_t utc_offset_min) {
  const int64_t shifted = sat_add(now_ms, sat_mul(utc_offset_min, 60000));
  return floor_div(shifted, 86400000);
}

}  // namespace bx::days
