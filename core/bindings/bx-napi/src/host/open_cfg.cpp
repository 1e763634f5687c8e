/*
 * Reads configuration text into an OpenCfg through a constexpr field table, and turns a reader
 * fault into its message text.
 */
#include "host/open_cfg.h"

#include "host/paths.h"
#include "json/read.h"

namespace bx::napi {

namespace {
using json::field;
using json::Presence;
// Row order matters: an array is read by position, so moving a row would change what `["db",5]`
// means.
constexpr json::FieldDef kFields[] = {
    path_field<&OpenCfg::path>("path"),
    field<&OpenCfg::now>("now"),
    field<&OpenCfg::tz>("tz", Presence::Defaulted),
    field<&OpenCfg::utc_offset_min>("utc_offset_min", Presence::Defaulted),
    path_field<&OpenCfg::legacy_dir>("legacy_dir", Presence::OptionalDefaulted),
};
constexpr json::StructDef kDef{"struct OpenCfg", kFields};
}  // namespace

Result<OpenCfg, std::string> read_open_cfg(std::string_view text) {
  OpenCfg cfg;
  if (auto s = json::read_struct_text(text, &cfg, kDef); !s) return err(s.error().text());
  return cfg;
}

}  // namespace bx::napi
