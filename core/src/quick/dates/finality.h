// Date phrase finality: whether a date recognised at the end of a line that
// is still being typed can still grow into a longer date ("fri" into
// "friday", "May 1" into "May 15", "下周" into "下周一"). It tries the
// characters and word endings that could come next and asks whether the date
// finder would then find a date reaching past the current end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quick/dates/find_dates.h"

namespace bx::quick {

// The first date of the text (Monday weeks, today not a weekday answer, word
// boundaries) that is not ambiguous and not one of the kept phrases.
std::optional<DateMatch> first_new_date(std::string_view text, std::string_view today,
                                        const std::vector<std::string>& kept_phrases);

// Whether the recognised phrase with key `key` that ends at byte `end` can no
// longer grow. `scan` is the date scan of `text` when the caller has one.
bool date_chip_is_final(std::string_view text, std::string_view key, size_t end, std::string_view today,
                        const std::vector<std::string>& kept_phrases, const DateScan* scan = nullptr);

}  // namespace bx::quick
