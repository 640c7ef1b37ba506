#pragma once

#include <string>

#include "pkg/base/error.h"

namespace tormel::authd {

// These mark a host that said no, as opposed to one that could not be asked.
inline constexpr ErrorClass ErrPAMRefused{"refused"};
inline constexpr ErrorClass ErrHostRefused{"refused"};
inline constexpr ErrorClass ErrPasswordRefused{"password refused"};

// `error`, with a reason for the person attached. The error's own message is only for the log.
Error WithReason(const Error& error, std::string reason);

// The reason attached last; empty when there is none.
std::string ReasonOf(const Error& error);

}  // namespace tormel::authd
