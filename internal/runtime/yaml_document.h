#pragma once

#include <string>

#include "pkg/base/json_form.h"

namespace tormel::runtime {

// The same keys and values, in the same order, as one YAML document in block style.
Result<std::string> ToYAML(const json::Value& document);

}  // namespace tormel::runtime
