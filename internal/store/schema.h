#pragma once

#include <span>
#include <string_view>

namespace tormel::store {

struct Migration {
  int version;
  std::string_view name;
  const char* script;
};

// The history of the schema, in ascending order. Databases in the field have run these entries:
// change the schema by appending one, never by editing one.
std::span<const Migration> Migrations();

}  // namespace tormel::store
