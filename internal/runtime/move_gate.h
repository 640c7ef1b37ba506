#pragma once

#include <string_view>

#include "pkg/base/json_form.h"

// The QMP orders that a move between Nodes may give an engine. They arrive from outside, and an
// engine unlinks whatever path it is told to listen on, so every socket must lie in a directory
// that holds nothing else.
namespace tormel::runtime {

inline constexpr ErrorClass ErrNotAMoveOrder{"not an order a move may give the engine"};

// `arguments` is an object, or null for none. A refusal's text is the command, followed by the
// reason when only its arguments are at fault.
Status CheckMoveOrder(std::string_view move_dir, std::string_view command,
                      const json::Value& arguments);

}  // namespace tormel::runtime
