/*
 * Keeps the today view as ready-made JSON, one text per task, so writing the view joins strings
 * and serializes no task again. The pieces sit behind a shared pointer to const and can't be
 * changed through it. write() spells out the same form as the TodayView table, so a change to one
 * needs the same change in the other.
 */
#include "protocol/reply/today_view.h"

#include <algorithm>
#include <utility>

#include "json/read.h"
#include "json/text.h"
#include "json/writer.h"

namespace bx {

namespace {
constexpr json::FieldDef kTodayViewFields[] = {
    json::field<&TodayView::day>("day"),
    json::field<&TodayView::open>("open"),
    json::field<&TodayView::completed>("completed"),
};
constexpr json::StructDef kTodayViewDef{"struct TodayView", kTodayViewFields};
}  // namespace

const json::StructDef& json_def(TodayView*) { return kTodayViewDef; }

// Copies the text, so the source may go away afterwards. The buffer has no terminating zero; size_
// alone marks its end.
TodayViewText::Piece::Piece(std::string_view text) : size_(text.size()) {
  std::shared_ptr<char[]> data = std::make_shared<char[]>(text.size());
  std::copy(text.begin(), text.end(), data.get());
  data_ = std::move(data);
}

TodayViewText TodayViewText::of(const TodayView& view) {
  Pieces p;
  p.day = view.day;
  // The pairs hold pointers, so push_back fills p itself and not a copy.
  for (const auto& [items, out] : {std::pair(&view.open, &p.open), std::pair(&view.completed, &p.completed)})
    for (const TaskItem& item : *items) out->push_back(Piece(json::write_text(item)));
  return of(std::move(p));
}

TodayViewText TodayViewText::of(Pieces pieces) { return {std::make_shared<const Pieces>(std::move(pieces))}; }

void TodayViewText::write(json::Writer& w) const {
  std::string head = R"({"day":)";
  json::append_json_string(head, pieces->day);
  head += R"(,"open":[)";
  // An upper bound: the two tails take 15 and 2 characters, within the 32, and each piece adds one
  // for a comma.
  size_t size = head.size() + 32;
  for (const auto* list : {&pieces->open, &pieces->completed})
    for (const Piece& t : *list) size += t.text().size() + 1;
  w.raw_parts(size, [&](const auto& put) {
    put(head);
    // Each tail closes its own list, and the first also opens the next, so empty lists still give
    // valid arrays.
    for (const auto& [list, tail] : {std::pair(&pieces->open, R"(],"completed":[)"), std::pair(&pieces->completed, "]}")}) {
      for (size_t i = 0; i < list->size(); ++i) {
        if (i > 0) put(",");
        put((*list)[i].text());
      }
      put(tail);
    }
  });
}

std::string TodayViewText::text() const {
  json::Writer w;
  write(w);
  return w.take();
}

bool TodayViewText::operator==(const TodayViewText& o) const {
  if (pieces == o.pieces) return true;
  const auto same = [](const std::vector<Piece>& a, const std::vector<Piece>& b) {
    // With both end iterators given, lists of different length compare as unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  };
  return pieces->day == o.pieces->day && same(pieces->open, o.pieces->open) &&
         same(pieces->completed, o.pieces->completed);
}

}  // namespace bx
