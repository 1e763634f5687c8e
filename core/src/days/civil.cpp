#include "days/civil.h"

#include "base/checked.h"

namespace bx::days {

// Howard Hinnant's civil-day algorithms, in floored arithmetic so they hold
// for every era.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;                                 // [0, 399]
  const int64_t mp = m > 2 ? int64_t(m) - 3 : int64_t(m) + 9;        // [0, 11]
  const int64_t doy = (153 * mp + 2) / 5 + int64_t(d) - 1;           // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;         // [0, 146096]
  return era * 146097 + doe - 719468;
}

Civil civil_from_days(int64_t z) {
  z += 719468;
  if (z >= 0 && z <= 0xFFFFFFFF) {
    // The same steps in 32-bit unsigned arithmetic, where flooring is plain
    // division: the years 0 to about eleven million, every day text among them.
    const uint32_t u = uint32_t(z);
    const uint32_t era = u / 146097;
    const uint32_t doe = u - era * 146097;
    const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint32_t mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{int64_t(yoe) + int64_t(era) * 400 + (m <= 2), m, d};
  }
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                  // [0, 146096]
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
  if (m < 1 || m > 12) return 0;
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

unsigned weekday_sunday0(int64_t n) { return unsigned((floor_mod(n, 7) + 4) % 7); }
unsigned weekday_monday0(int64_t n) { return unsigned((floor_mod(n, 7) + 3) % 7); }

int64_t local_day_number(int64_t now_ms, int64_t utc_offset_min) {
  const int64_t shifted = sat_add(now_ms, sat_mul(utc_offset_min, 60000));
  return floor_div(shifted, 86400000);
}

}  // namespace bx::days
