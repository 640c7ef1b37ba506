#pragma once

#include "engine/platform/object.h"

// The host's side of disks (-drive, made in engine/platform/block) and network adapters (-netdev).
// The network adapters are placeholders: they open no socket and run no helper.
namespace tormel::engine {

class BlockBackend : public Object {
 public:
  static constexpr TypeInfo kType{.name = "drive"};

  using Object::Object;
};

class NetBackend : public Object {
 public:
  static constexpr TypeInfo kType{.name = "netdev"};

  using Object::Object;
};

// Adds the types "netdev-bridge", "netdev-user" and "netdev-dgram".
void register_backend_types(TypeRegistry& registry);

}  // namespace tormel::engine
