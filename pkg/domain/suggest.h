#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pkg/base/result.h"
#include "pkg/domain/execution_space.h"
#include "pkg/domain/node.h"

// Starting points for new definitions and for additions to them.
namespace tormel::domain {

// The caller still has to give it an ID, a name, a number and a volume.
ExecutionSpace SuggestedDefinition(const Node& node);

// The smallest number that none of a Node's definitions has; 0 when all are taken.
uint16_t NextExecutionSpaceID(std::span<const ExecutionSpace> spaces);

// An inactive, unlocked copy with a fresh ID and without the source's MAC addresses.
ExecutionSpace CloneDefinition(const ExecutionSpace& source, std::string name,
                               uint16_t execution_space_id);

// The first of `count` consecutive numbers, from `base` on, that no device or adapter has.
Result<std::string> SuggestDevNo(const ExecutionSpace& space, uint32_t base, int count);

// The prefix and the smallest number with which no device or adapter has it.
std::string SuggestDeviceID(const ExecutionSpace& space, std::string_view prefix);

}  // namespace tormel::domain
