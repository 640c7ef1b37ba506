#include "internal/daemon/extension_sources.h"

#include "pkg/extension/registry.h"

namespace tormel::daemon {

void InstallExtensionSources(store::Database&, runtime::Manager&) {}

}  // namespace tormel::daemon
