/*
 * Describes Outcome in one field table that drives the text writer, and gets the dynamic value by
 * parsing that text.
 */
#include "protocol/outcome/outcome.h"

#include "json/read.h"
#include "json/scanner.h"

namespace bx {

namespace {
constexpr json::FieldDef kOutcomeFields[] = {
    json::field<&Outcome::changed>("changed"),
    json::field<&Outcome::effects>("effects"),
    json::field<&Outcome::created>("created", json::Write::Always),
};
constexpr json::StructDef kOutcomeDef{"struct Outcome", kOutcomeFields};
}  // namespace

const json::StructDef& json_def(Outcome*) { return kOutcomeDef; }

void write_outcome(json::Writer& w, const Outcome& o) { json::write(w, o); }

json::Value outcome_to_value(const Outcome& o) {
  json::Writer w;
  write_outcome(w, o);
  // The result is unwrapped without a test for failure, relying on write_outcome to have produced
  // well-formed JSON.
  return std::move(json::parse_value(w.text())).value();
}

}  // namespace bx
