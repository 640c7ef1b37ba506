#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/json.h"

namespace tormel::cloudinit {

// A double-quoted scalar on one line. Everything that a YAML reader would take for a line break or
// refuse is escaped, so it is also safe inside a comment. Invalid UTF-8 becomes U+FFFD.
std::string YAMLString(std::string_view text);

// Whether every YAML reader takes the unquoted name for that very text: a host called "no" or "010"
// must not turn into a boolean or a number. Errs on the side of quoting.
bool ReadsAsPlainText(std::string_view name);

// The name as it is when ReadsAsPlainText, and otherwise its YAMLString.
std::string YAMLName(std::string_view name);

// The items of a flow sequence.
std::string JoinQuoted(const std::vector<std::string>& items);

// The same keys and values, in the same order, as one YAML document in block style, ending in a
// line feed. Texts are plain only where ReadsAsPlainText, and numbers read back as the same
// numbers.
std::string YAMLDocument(const json::Value& document);

// Every line after `prefix`, ending in exactly one line feed.
std::string Indent(std::string_view text, std::string_view prefix);

}  // namespace tormel::cloudinit
