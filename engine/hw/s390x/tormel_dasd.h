#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "engine/hw/s390x/css.h"
#include "engine/platform/object.h"

// What the ECKD and the FBA volume do alike: the sense bytes of a unit check, the path group a
// guest forms over their paths, and their read-only counters.
namespace tormel::engine::s390x {

// One sense byte of a unit check, by its place.
struct SenseByte {
  uint8_t at;
  uint8_t value;
};

// Sets the sense bytes named and clears the rest.
void set_sense(Subchannel& sch, std::initializer_list<SenseByte> bytes);
// Sets them and ends the command in a unit check; returns -EIO for the channel program.
int unit_check_with(Subchannel& sch, std::initializer_list<SenseByte> bytes);

// SET PATH GROUP ID and SENSE PATH GROUP ID: the identifier the guest sets, whether the paths are
// grouped and whether it asked for multipath operation.
class PathGroup {
 public:
  // What `set` returns for a function it does not know; the device rejects the command as it
  // rejects one it does not know.
  static constexpr int kUnknownFunction = 1;

  // Each SET PATH GROUP ID is traced as `trace_event`, its line beginning with `device`.
  PathGroup(std::string trace_event, std::string device)
      : trace_event_(std::move(trace_event)), device_(std::move(device)) {}

  // The path state byte, then the identifier.
  int sense(Subchannel& sch, const Ccw1& ccw) const;
  // 0, -EINVAL when the CCW carries no whole identifier, or kUnknownFunction. The multipath bit
  // is taken whatever the function.
  int set(Subchannel& sch, const Ccw1& ccw);
  void reset();

 private:
  std::string trace_event_;
  std::string device_;
  std::array<uint8_t, 12> id_{};
  bool grouped_ = false;
  bool multipath_ = false;
};

// A property `name` that reads a counter of the device and refuses to be set.
void add_counter(ObjectClass& klass, std::string name,
                 std::function<uint64_t(const Object&)> read);

}  // namespace tormel::engine::s390x
