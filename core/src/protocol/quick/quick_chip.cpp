/*
 * Maps a chip to JSON through tables: the chip's own fields stay flat, while its kind becomes a
 * nested tagged object whose members depend on that kind.
 */
#include "protocol/quick/quick_chip.h"

#include "json/read.h"

namespace bx {

namespace {

using json::field;
using json::FieldDef;
using json::Write;
using K = QuickChip::Kind;

constexpr FieldDef kDate[] = {field<&QuickChip::due>("due", Write::Always)};
constexpr FieldDef kTime[] = {
    field<&QuickChip::due>("due", Write::Always),
    field<&QuickChip::clock>("clock"),
    field<&QuickChip::reminder>("reminder", Write::Always),
    field<&QuickChip::repeat>("repeat", Write::Always),
    field<&QuickChip::issue>("issue", Write::Always),
};
constexpr FieldDef kLabel[] = {field<&QuickChip::label>("label")};

template <K Kind>
void* set(void* out) {
  return json::set_kind<&QuickChip::kind, Kind>(out);
}

// Keep the rows in the order of QuickChip::Kind, because the union finds its row through
// kind_index: Time has the value 1 and is the second row. Each row's setter stores the matching
// kind in a chip.
constexpr json::VariantDef kQuickChipKinds[] = {
    {"date", {"struct variant ChipKind::Date", kDate}, &set<K::Date>},
    {"time", {"struct variant ChipKind::Time", kTime}, &set<K::Time>},
    {"label", {"struct variant ChipKind::Label", kLabel}, &set<K::Label>},
};
constexpr json::UnionDef kKind{"type", "internally tagged enum ChipKind", kQuickChipKinds,
                               &json::kind_index<&QuickChip::kind>};

// The members of the kinds live in QuickChip itself, so record_as applies kKind to the same chip
// instead of to a nested struct.
constexpr FieldDef kQuickChipFields[] = {
    json::record_as<kKind>("kind"),
    field<&QuickChip::phrase>("phrase"),
    field<&QuickChip::start>("start"),
    field<&QuickChip::end>("end"),
    field<&QuickChip::start_utf16>("start_utf16"),
    field<&QuickChip::end_utf16>("end_utf16"),
    field<&QuickChip::kept>("kept"),
};
constexpr json::StructDef kQuickChipDef{"struct QuickChip", kQuickChipFields};

}  // namespace

const json::StructDef& json_def(QuickChip*) { return kQuickChipDef; }

}  // namespace bx
