#include "account/flows.h"

#include "changes/scope.h"

namespace bx::account {

namespace {
using json::field;
constexpr json::FieldDef kOAuthFields[] = {
    field<&OAuth::provider>("provider"), field<&OAuth::state>("state"),
    field<&OAuth::verifier>("verifier"), field<&OAuth::platform>("platform"),
    field<&OAuth::step_up>("step_up"),
};
constexpr json::StructDef kOAuth{"struct OAuth", kOAuthFields};
}  // namespace

const json::StructDef& json_def(OAuth*) { return kOAuth; }

#define BX_OWNED_Account(N) BX_NOT_READY_HANDLER(Flows, N)
#include "command/owned.inc"

}  // namespace bx::account
