#pragma once

#include <string>

#include "pkg/base/result.h"

struct pam_message;
struct pam_response;

namespace tormel::authd {

// Succeeds when PAM accepts both the password and the account. A refusal is an ErrPAMRefused, with
// a reason only if the password was right. Each call is a transaction of its own.
Status PAMAuthenticate(const std::string& service, const std::string& user,
                       const std::string& password, const std::string& rhost);

// Answers PAM's hidden prompts with the password that `data`, a `const char**`, points to. There
// is nobody to answer any other question.
int AnswerPrompts(int count, const pam_message** messages, pam_response** responses, void* data);

}  // namespace tormel::authd
