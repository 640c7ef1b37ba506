/*
 * Carries out one PAM transaction per call and sorts its result into acceptance, refusal or
 * failure. RunStages first authenticates and then checks the account, while PAM calls back into
 * AnswerPrompts for the password. The stage reached and the last PAM code together decide the
 * Status, because the same code can mean different things at different stages.
 */
#include "cmd/tormel-authd/pam_bridge.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "cmd/tormel-authd/refusal.h"

namespace tormel::authd {
namespace {

// Passed to both stages. An account with an empty password is turned down, and modules are asked
// to print nothing.
constexpr int kFlags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;

// Listed in the order a transaction passes through them. The number appears in the error for a
// failure, so 2 there means the account check.
enum class Stage { kNotStarted, kAuthentication, kAccount, kAccepted };

// How far a transaction got, and PAM's last word.
struct Outcome {
  Stage stage = Stage::kNotStarted;
  int code = PAM_SUCCESS;
  std::string message;
};

// PAM releases an answer with `free`, hence `strdup`. Errors and notices need no answer and keep
// the null that `calloc` left; a visible prompt returns false, which fails the whole round.
bool Answer(const pam_message& message, const char* password, pam_response& response) {
  if (message.msg_style == PAM_PROMPT_ECHO_OFF) {
    response.resp = strdup(password);
    return response.resp != nullptr;
  }
  return message.msg_style == PAM_ERROR_MSG || message.msg_style == PAM_TEXT_INFO;
}

// For a round that fails, when PAM takes over nothing. Entries not reached yet are still null, so
// the whole array can be passed.
void Discard(std::span<pam_response> responses) {
  for (pam_response& response : responses) {
    if (response.resp) explicit_bzero(response.resp, std::strlen(response.resp));
    std::free(response.resp);
  }
  std::free(responses.data());
}

// Called in place of PAM's wait after a failure, which would hold a slot; the server delays
// refusals itself.
void NoFailDelay(int, unsigned, void*) {}

Outcome RunStages(pam_handle_t* handle, const std::string& rhost) {
  if (!rhost.empty()) {
    const int code = pam_set_item(handle, PAM_RHOST, rhost.c_str());
    if (code != PAM_SUCCESS) return {Stage::kNotStarted, code};
  }
  // Has to come before `pam_authenticate`, since the wait would take place inside that call.
  pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(NoFailDelay));
  if (int code = pam_authenticate(handle, kFlags); code != PAM_SUCCESS) {
    return {Stage::kAuthentication, code};
  }
  if (int code = pam_acct_mgmt(handle, kFlags); code != PAM_SUCCESS) return {Stage::kAccount, code};
  return {Stage::kAccepted};
}

// The password is borrowed; the only copies made are the answers, which PAM wipes.
Outcome Authenticate(const std::string& service, const std::string& user, const char* password,
                     const std::string& rhost) {
  // PAM keeps the address of the local `password` pointer, which AnswerPrompts reads back. It
  // stays valid because `pam_end` runs before this function returns.
  const pam_conv conversation{AnswerPrompts, &password};
  pam_handle_t* handle = nullptr;
  const int started = pam_start(service.c_str(), user.c_str(), &conversation, &handle);
  if (started != PAM_SUCCESS) return {Stage::kNotStarted, started, "pam_start failed"};

  Outcome outcome = RunStages(handle, rhost);
  // The text is copied into the outcome while the handle still exists.
  if (const char* text = pam_strerror(handle, outcome.code)) outcome.message = text;
  pam_end(handle, outcome.code);
  return outcome;
}

// An unknown user counts the same as a wrong password: neither refusal carries a reason, so the
// person is not told which it was.
bool IsWrongCredentials(int code) {
  return code == PAM_AUTH_ERR || code == PAM_CRED_INSUFFICIENT || code == PAM_USER_UNKNOWN ||
         code == PAM_MAXTRIES;
}

// Null for a code that is a failure rather than a verdict on the account.
const char* AccountRefusalReason(int code) {
  switch (code) {
    case PAM_PERM_DENIED:
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_ACCT_EXPIRED:
      return "account unavailable";
    case PAM_NEW_AUTHTOK_REQD:
      return "password expired";
    default:
      return nullptr;
  }
}

}  // namespace

int AnswerPrompts(int count, const pam_message** messages, pam_response** responses, void* data) {
  // Bounding the count also keeps a zero or negative one away from `calloc`.
  if (count < 1 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* answers = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  const char* password = *static_cast<const char**>(data);
  for (int index = 0; index < count; ++index) {
    if (!Answer(*messages[index], password, answers[index])) {
      Discard(std::span(answers, count));
      return PAM_CONV_ERR;
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

Status PAMAuthenticate(const std::string& service, const std::string& user,
                       const std::string& password, const std::string& rhost) {
  const auto [stage, code, message] = Authenticate(service, user, password.c_str(), rhost);
  if (stage == Stage::kAccepted) return {};
  // PAM_AUTH_ERR here is a refusal without a reason, but from the account stage it gives "account
  // unavailable". PAM_ACCT_EXPIRED during authentication matches neither branch and ends as a
  // plain failure.
  if (stage == Stage::kAuthentication && IsWrongCredentials(code)) {
    return Errorf("{}: authentication: {}", ErrPAMRefused, message);
  }
  if (const char* reason = AccountRefusalReason(code); reason && stage == Stage::kAccount) {
    return WithReason(Errorf("{}: account: {}", ErrPAMRefused, message), reason);
  }
  return Errorf("PAM stage {}: {} ({})", static_cast<int>(stage), message, code);
}

}  // namespace tormel::authd
