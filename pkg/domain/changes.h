#pragma once

#include <string>
#include <vector>

#include "pkg/domain/execution_space.h"

namespace tormel::domain {

// The areas ("memory", "consoles") in which the stored definition differs from the one that the
// running machine was activated with, and which only another activation puts into effect.
std::vector<std::string> PendingChanges(const ExecutionSpace& applied,
                                        const ExecutionSpace& stored);

}  // namespace tormel::domain
