#pragma once

#include "pkg/base/error.h"

namespace tormel::store {

inline constexpr ErrorClass ErrNotFound{"not found"};
// A uniqueness rule refused the row, or something still depends on what was to be deleted.
inline constexpr ErrorClass ErrConflict{"conflict"};
inline constexpr ErrorClass ErrAlreadyActive{"Execution Space is already active"};

}  // namespace tormel::store
