#pragma once

#include <string_view>

namespace tormel {

// The product's version, "v" and the project's version number; set by the build.
std::string_view Version();

}  // namespace tormel
