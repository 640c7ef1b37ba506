#pragma once

#include "engine/platform/object.h"

namespace tormel::engine::s370x {

// Adds "s370-dasd" and "s370-tape" as placeholders: they take their device address, but are never
// ready and never open their volume.
void register_placeholder_drives(TypeRegistry& registry);

}  // namespace tormel::engine::s370x
