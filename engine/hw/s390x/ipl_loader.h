#pragma once

#include <cstdint>
#include <optional>

#include "engine/hw/s390x/css.h"
#include "engine/hw/s390x/ipl.h"
#include "engine/hw/s390x/loader.h"
#include "engine/platform/error.h"

// The firmware's part of a System Load from a channel-attached disk. It runs the disk's IPL
// channel program to completion within the reset, never turning the main loop: a program that a
// device defers for its I/O thread is finished by waiting for that I/O here.
namespace tormel::engine::s390x {

// Where the load leaves the identification of the device it loaded from, and what follows it.
inline constexpr uint64_t kIplSubsystemIdAt = 184;
inline constexpr uint64_t kIplParameterAt = 188;

// Bit 12 of a PSW in the short form that IPL and LOAD PSW take.
inline constexpr uint64_t kShortPswBit = 0x0008000000000000;

// The PSW that the 8 bytes at 0 give, in the short form; none when bit 12 is not set.
std::optional<InitialPsw> psw_from_short(uint64_t short_psw);

// Loads from the device on `sch`:
//   ECKD: READ IPL (a format-0 CCW at 0 reading record 1 of track 0 into 0-23) and the CCWs it
//         chains at 8;
//   FBA:  DEFINE EXTENT, LOCATE and READ of block 0 into 0-511, then the block's CCWs at 8 as a
//         program of their own;
//   virtio: the program of entry `boot_entry` of the disk's zipl boot map, read through its drive.
// Then stores the subchannel's id at 184, zeros at 188, and leaves the subchannel as a reset
// does. Returns the PSW at 0, or none with an error that says what failed.
std::optional<InitialPsw> load_from_device(ChannelSubsystem& css, Subchannel& sch,
                                           EngineError& error, unsigned boot_entry = 0);

// The load from the device that an IPL parameter block of the CCW kind names.
std::optional<InitialPsw> load_from_iplb(ChannelSubsystem& css, const IplParameterBlock& block,
                                         EngineError& error);

}  // namespace tormel::engine::s390x
