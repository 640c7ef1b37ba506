/*
 * Returns the macro TORMEL_VERSION, which the build has to define.
 */
#include "pkg/base/version.h"

namespace tormel {

std::string_view Version() { return TORMEL_VERSION; }

}  // namespace tormel
