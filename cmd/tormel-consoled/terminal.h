#pragma once

#include <cstdint>

#include "cmd/tormel-consoled/login.h"
#include "pkg/base/fd.h"
#include "pkg/base/process.h"

namespace tormel::consoled {

// A login shell on a pseudo-terminal. It is hung up on when the last copy of the master closes.
struct Session {
  UniqueFd master;
  Process shell;  // The caller's to reap.
};

// The window size is set only when both `columns` and `rows` are given.
Result<Session> StartShell(const Login& login, uint16_t columns, uint16_t rows);

}  // namespace tormel::consoled
