/*
 * Builds the unit-check sense, keeps the path-group state and wraps device counters as read-only
 * properties. PathGroup answers with what it last took: `set` stores the identifier and flags that
 * `sense` later reports, and `reset` clears them. Failures reach the channel program as the int
 * returned, with 0 for success.
 */
#include "engine/hw/s390x/tormel_dasd.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "engine/platform/trace.h"

namespace tormel::engine::s390x {

void set_sense(Subchannel& sch, std::initializer_list<SenseByte> bytes) {
  sch.sense_data.fill(0);
  for (const SenseByte& byte : bytes) sch.sense_data[byte.at] = byte.value;
}

int unit_check_with(Subchannel& sch, std::initializer_list<SenseByte> bytes) {
  set_sense(sch, bytes);
  set_unit_check(sch);
  return -EIO;
}

// Byte 0 of the reply is computed from the flags and replaces the function byte that `set` stored
// there. A grouped path in multipath mode reads 0xC8, an ungrouped one without multipath 0x80. A
// CCW shorter than 12 bytes gets the front part.
int PathGroup::sense(Subchannel& sch, const Ccw1& ccw) const {
  std::array<uint8_t, 12> data = id_;
  data[0] = (grouped_ ? 0xC0 : 0x80) | (multipath_ ? 0x08 : 0);
  const int moved = sch.cds.write({data.data(), std::min<size_t>(ccw.count, data.size())});
  if (moved != 0) return moved;
  sch.schib.scsw.count = sch.cds.residual();
  return 0;
}

int PathGroup::set(Subchannel& sch, const Ccw1& ccw) {
  if (ccw.count < 12 || ccw.cda == 0) return -EINVAL;
  std::array<uint8_t, 12> data;
  if (const int moved = sch.cds.read(data); moved != 0) return moved;
  // Taken before the function is examined, so it changes even when the switch below returns
  // kUnknownFunction.
  multipath_ = (data[0] & 0x80) != 0;
  const uint8_t function = data[0] & 0x60;
  trace(trace_event_,
        fmt::format("{}: devno {:04x} SPID func=0x{:02x} grouped={} multipath={}", device_,
                    sch.devno(), function, function == 0 ? 1 : 0, multipath_ ? 1 : 0));
  switch (function) {
    case 0x00:
      id_ = data;
      grouped_ = true;
      break;
    case 0x20:
    // Both functions dissolve the group: the identifier is forgotten along with the grouped flag.
    case 0x40:
      id_.fill(0);
      grouped_ = false;
      break;
    default:
      return kUnknownFunction;
  }
  sch.schib.scsw.count = sch.cds.residual();
  return 0;
}

void PathGroup::reset() {
  id_.fill(0);
  grouped_ = false;
  multipath_ = false;
}

void add_counter(ObjectClass& klass, std::string name,
                 std::function<uint64_t(const Object&)> read) {
  // The setter copies `name` for its message because the property takes one too.
  klass.add_property({.name = name,
                      .description = "read-only counter",
                      .get = [read = std::move(read)](const Object& object) {
                        return std::to_string(read(object));
                      },
                      .set = [name](Object&, std::string_view, EngineError& error) {
                        return error.set("property '{}' is read-only", name);
                      }});
}

}  // namespace tormel::engine::s390x
