/*
 * Lists the executed instructions of each processor for QMP, but only under the TCG accelerator;
 * with another one it sets the error and leaves the caller's list untouched.
 */
#include "engine/system/tormel_insns.h"

#include <nlohmann/json.hpp>

namespace tormel::engine {

bool qmp_query_execution_space_instructions(const Machine& machine, QmpValue& list,
                                            EngineError& error) {
  if (machine.config().accelerator != Accelerator::kTcg) {
    return error.set(
        "The Execution Space is not emulated: its processors execute their instructions "
        "themselves and nothing counts them");
  }
  list = QmpValue::array();
  for (const auto& cpu : machine.cpus()) {
    list.push_back(
        {{"cpu-index", cpu->cpu_index()}, {"instructions", cpu->executed_instructions()}});
  }
  return true;
}

}  // namespace tormel::engine
