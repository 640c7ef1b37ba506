#pragma once

#include <string>

#include "engine/target/s370x/cpu_state.h"

namespace tormel::engine::s370x {

// The PSW and the registers, as text for a log.
std::string s370_cpu_dump_state(const CpuState& env, bool with_floating_point);

}  // namespace tormel::engine::s370x
