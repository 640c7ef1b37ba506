#include "pkg/domain/changes.h"

#include "pkg/base/json_form.h"

namespace tormel::domain {
namespace {

// Areas are compared as the text they are stored as, so that being stored and read back never
// counts as a change.
template <class T>
std::string StoredText(const T& value) {
  return json::Encode(value);
}

template <class T>
std::string StoredText(const NullableList<T>& items) {
  return json::Encode<std::vector<T>>(items);
}

}  // namespace

std::vector<std::string> PendingChanges(const ExecutionSpace& applied,
                                        const ExecutionSpace& stored) {
  std::vector<std::string> areas;
  auto compare = [&](const char* area, auto... fields) {
    if (((StoredText(applied.*fields) != StoredText(stored.*fields)) || ...)) areas.push_back(area);
  };
  compare("name", &ExecutionSpace::Name);
  compare("Execution Space ID", &ExecutionSpace::ExecutionSpaceID);
  compare("machine version", &ExecutionSpace::MachineVersion);
  compare("accelerator", &ExecutionSpace::Accelerator);
  compare("vCPUs", &ExecutionSpace::VCPUs);
  compare("processor mode", &ExecutionSpace::CPUMode);
  compare("memory", &ExecutionSpace::MemoryInitialBytes, &ExecutionSpace::MemoryMaximumBytes);
  compare("storage devices", &ExecutionSpace::Devices);
  compare("network adapters", &ExecutionSpace::Networks);
  compare("consoles", &ExecutionSpace::Consoles);
  compare("System Load", &ExecutionSpace::SystemLoad);
  compare("guest configuration", &ExecutionSpace::GuestInit);
  return areas;
}

}  // namespace tormel::domain
