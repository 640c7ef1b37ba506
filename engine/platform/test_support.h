#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "engine/platform/chardev.h"
#include "engine/platform/main_loop.h"
#include "test/support/expect.h"

// For the tests of the platform and of devices.
namespace tormel::engine {

using Properties = std::initializer_list<std::pair<std::string, std::string>>;

// Sets the properties and realizes the object. Returns the first error's message, or "".
inline std::string configure(Object& object, Properties properties) {
  EngineError error;
  for (const auto& [name, value] : properties) {
    if (!object.set_property(name, value, error)) return error.message();
  }
  return object.realize(error) ? "" : error.message();
}

// Turns the main loop until `done` holds; false once the tests' patience runs out. A count of
// turns is no bound: each turn ends at the next event, however soon that comes.
template <typename Condition>
[[nodiscard]] bool turn_until(Condition done) {
  for (const Context ctx = test::Patiently(); !done(); main_loop_wait(10'000'000)) {
    if (ctx.Done()) return false;
  }
  return true;
}

// A character device whose far end is the test.
class FakeChardev : public Chardev {
 public:
  FakeChardev(ObjectContainer& objects, std::string id) : Chardev(Chardev::kType) {
    objects.add(*this, std::move(id));
  }

  using Chardev::deliver_drained;
  using Chardev::deliver_event;
  using Chardev::deliver_input;

  // What the device has written since the last call.
  std::string take_output() { return std::exchange(output_, {}); }

  bool fail_writes = false;
  // How many writes the device made, however large.
  int writes = 0;
  // Whether the far end is slow to take what was written.
  bool backlog = false;

 private:
  bool backlogged() const override { return backlog; }

  bool write_all(std::string_view bytes) override {
    ++writes;
    if (!fail_writes) output_ += bytes;
    return !fail_writes;
  }

  std::string output_;
};

}  // namespace tormel::engine
