#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/platform/machine.h"
#include "engine/system/command_line.h"

namespace tormel::engine {

// Owns every object that the command line describes. They are made and realized in the order user
// objects, back ends, machine, devices, so that each may refer to earlier ones, and destroyed in
// the reverse order.
class Assembly {
 public:
  Assembly() = default;
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;
  ~Assembly();

  // Makes the objects and sets their properties without touching the host, so that a faulty
  // command line leaves no trace.
  bool create(const CommandLine& line, const TypeRegistry& types, EngineError& error);
  bool realize(EngineError& error);

  Machine& machine() const { return *all<Machine>().front(); }

  template <typename T>
  std::vector<T*> all() const {
    std::vector<T*> found;
    for (const Part& part : parts_) {
      if (part.object->type().is_a(T::kType)) found.push_back(static_cast<T*>(part.object.get()));
    }
    return found;
  }

 private:
  struct Kind;
  struct Part {
    std::unique_ptr<Object> object;
    std::string origin;
  };

  bool create_all(const std::vector<ObjectOption>& options, const Kind& kind,
                  const TypeRegistry& types, EngineError& error);
  bool create_one(const ObjectOption& option, const Kind& kind, const TypeRegistry& types,
                  EngineError& error);

  // Comes first, so that it outlives the parts.
  ObjectContainer objects_;
  std::vector<Part> parts_;
};

}  // namespace tormel::engine
