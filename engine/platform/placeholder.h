#pragma once

#include <initializer_list>
#include <map>
#include <string>

#include "engine/platform/device.h"

// Placeholders stand for types that the daemon's command lines name but this engine does not
// emulate. They check and hold their properties and do nothing else.
namespace tormel::engine {

template <typename Base>
class Placeholder : public Base {
 public:
  using Base::Base;

  // Declares properties whose text must be a valid `Value`.
  template <typename Value>
  static void hold(ObjectClass& klass, std::initializer_list<std::string> names) {
    for (const std::string& name : names) {
      klass.add_property(
          {.name = name,
           .get =
               [name](const Object& object) {
                 const auto& held = static_cast<const Placeholder&>(object).held_;
                 return held.contains(name) ? held.at(name) : "";
               },
           .set =
               [name](Object& object, std::string_view text, EngineError& error) {
                 Value value{};
                 if (!ObjectClass::parse_property(object, name, text, value, error)) {
                   return false;
                 }
                 static_cast<Placeholder&>(object).held_[name] = text;
                 return true;
               }});
    }
  }

  static constexpr TypeInfo type_named(std::string_view name, void (*class_init)(ObjectClass&)) {
    return {name, &Base::kType, class_init, &instance_of<Placeholder>};
  }

 private:
  std::map<std::string, std::string> held_;
};

using PlaceholderDevice = Placeholder<Device>;

}  // namespace tormel::engine
