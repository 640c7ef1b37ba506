#pragma once

#include "engine/platform/object.h"

// The host's side of disks (-drive) and network adapters (-netdev). All are placeholders: they
// open no file or socket and run no helper.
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

// Adds the types "drive-none", "netdev-bridge", "netdev-user" and "netdev-dgram".
void register_backend_types(TypeRegistry& registry);

}  // namespace tormel::engine
