#pragma once

#include <string_view>

#include "pkg/base/result.h"

namespace tormel::rootsock {

// A name that reaches a host tool's command line must not look like an option.
enum class LeadingHyphen { kAllow, kRefuse };

// Refuses what cannot be the name of an account; the error's text is fit to show to the person.
// The host services and the daemon's own account validation share this rule.
Status CheckUserName(std::string_view name, LeadingHyphen hyphen);

}  // namespace tormel::rootsock
