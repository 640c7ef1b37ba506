#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tormel::engine {

using QmpValue = nlohmann::ordered_json;

}  // namespace tormel::engine
