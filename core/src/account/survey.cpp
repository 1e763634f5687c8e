// The survey hand-off: after a sign-in whose answer asked for it, the user
// is handed over to the service's web survey once. With bearer tokens the
// server first gives a one-time code (its answer opens the page); a web
// session is already signed in with the browser, which opens the page
// directly.
#include "account/flows.h"
#include "account/requests.h"
#include "changes/account.h"
#include "changes/scope.h"

namespace bx::account {

std::string_view survey_client(std::string_view platform) {
  if (platform == "ios" || platform == "ipados") return "ios";
  if (platform == "android") return "android";
  if (platform == "macos" || platform == "linux" || platform == "windows" || platform == "desktop") return "desktop";
  return "web";
}

Status Flows::maybe_start_survey(changes::Scope& s) {
  if (!std::exchange(survey_pending_flag, false)) return Ok{};
  BX_LET(const store::SyncMeta meta, changes::load_account(s));
  // A share-link join still to come goes first; the hand-off follows it.
  if (meta.pending_join_token) survey_deferred = true;
  else survey_handoff(s, SurveyEntry::Normal);
  return Ok{};
}

void Flows::survey_handoff(changes::Scope& s, SurveyEntry entry) {
  const std::string_view entry_text = entry == SurveyEntry::Join ? "join" : "normal";
  if (web_session_mode()) {
    s.outcome.effects.push_back(effect::OpenSurvey{"/survey?entry=" + std::string(entry_text)});
    return;
  }
  // The survey answers drop every failure, so a request failed at once ends here.
  (void)net.send_request(survey_handoff_request(survey_client(sign_in_platform), entry_text), net::purpose::Survey{},
                         s.clock.now_ms, s.outcome);
}

}  // namespace bx::account
