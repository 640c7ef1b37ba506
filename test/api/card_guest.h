#pragma once

#include <string>

#include "pkg/domain/execution_space.h"
#include "pkg/domain/fixtures.h"
#include "test/engine/guest_programs.h"

namespace tormel::api {

// A System/370 Execution Space "es" whose volume loads a guest that reads each card of its reader
// (00c) and prints its first eight columns on its printer (00e); between decks it waits. It also
// has a tape drive, which is no unit-record device.
inline domain::ExecutionSpace CardGuest() {
  domain::ExecutionSpace space = test::ValidS370Space();
  space.ID = "es";
  space.Name = "cards";
  space.Devices.push_back(
      {.ID = "rdr", .Name = "reader", .Kind = domain::kDeviceS370Reader, .DevNo = "00c"});
  space.Devices.push_back(
      {.ID = "prt", .Name = "printer", .Kind = domain::kDeviceS370Printer, .DevNo = "00e"});
  space.Devices.push_back({.ID = "tape",
                           .Name = "tape",
                           .Kind = domain::kDeviceS370Tape,
                           .Format = domain::kFormatRaw,
                           .DevNo = "180"});
  return space;
}

inline std::string CardGuestVolume() {
  return test::IplVolume(R"(
    next:   io READER,read
            tm 68,1;  bo eof
            tm 68,2;  bo wait
            io PRINTER,print
            b next
    wait:
    eof:    await READER
            b next
    read:   ccw 0x02,card,0,80
    print:  ccw 0x09,card,0,8
    card:   .fill 80)");
}

}  // namespace tormel::api
