#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The control blocks that the guest and the channel subsystem exchange. They are kept in host
// order and moved to and from guest storage, where they are big-endian, by `load` and `store`.
namespace tormel::engine::s390x {

// SCSW control halfword.
inline constexpr uint16_t kStartFunction = 0x4000;
inline constexpr uint16_t kHaltFunction = 0x2000;
inline constexpr uint16_t kClearFunction = 0x1000;
inline constexpr uint16_t kFunctionMask = 0x7000;
inline constexpr uint16_t kResumePending = 0x0800;
inline constexpr uint16_t kStartPending = 0x0400;
inline constexpr uint16_t kHaltPending = 0x0200;
inline constexpr uint16_t kClearPending = 0x0100;
inline constexpr uint16_t kSubchannelActive = 0x0080;
inline constexpr uint16_t kDeviceActive = 0x0040;
inline constexpr uint16_t kSuspended = 0x0020;
inline constexpr uint16_t kActivityMask = 0x0FE0;
inline constexpr uint16_t kAlertStatus = 0x0010;
inline constexpr uint16_t kIntermediateStatus = 0x0008;
inline constexpr uint16_t kPrimaryStatus = 0x0004;
inline constexpr uint16_t kSecondaryStatus = 0x0002;
inline constexpr uint16_t kStatusPending = 0x0001;
inline constexpr uint16_t kStatusMask = 0x001F;

// SCSW flags halfword.
inline constexpr uint16_t kScswExtendedControl = 0x0002;
inline constexpr uint16_t kScswDeferredCc3 = 0x0300;
inline constexpr uint16_t kScswFormat1 = 0x0080;
inline constexpr uint16_t kScswPathNotOperational = 0x0001;

// Device status.
inline constexpr uint8_t kAttention = 0x80;
inline constexpr uint8_t kStatusModifier = 0x40;
inline constexpr uint8_t kChannelEnd = 0x08;
inline constexpr uint8_t kDeviceEnd = 0x04;
inline constexpr uint8_t kUnitCheck = 0x02;

// Subchannel status.
inline constexpr uint8_t kIncorrectLength = 0x40;
inline constexpr uint8_t kProgramCheck = 0x20;

// PMCW flags halfword.
inline constexpr uint16_t kPmcwQdio = 0x8000;
inline constexpr uint16_t kPmcwIscMask = 0x3800;
inline constexpr uint16_t kPmcwEnabled = 0x0080;
inline constexpr uint16_t kPmcwLimitMode = 0x0060;
inline constexpr uint16_t kPmcwMeasurement = 0x0018;
inline constexpr uint16_t kPmcwMultipath = 0x0004;
inline constexpr uint16_t kPmcwTiming = 0x0002;
inline constexpr uint16_t kPmcwDeviceValid = 0x0001;
inline constexpr uint16_t kPmcwReservedFlags = 0x4700;

// PMCW characteristics word.
inline constexpr uint32_t kPmcwSubchannelType = 0x00E00000;
inline constexpr uint32_t kPmcwMeasurementFormat = 0x00000004;
inline constexpr uint32_t kPmcwExtendedMeasurement = 0x00000002;
inline constexpr uint32_t kPmcwConcurrentSense = 0x00000001;

// ORB.
inline constexpr uint16_t kOrbKey = 0xF000;
inline constexpr uint16_t kOrbSuspend = 0x0800;
inline constexpr uint16_t kOrbFormat1 = 0x0080;
inline constexpr uint16_t kOrbSuspendInterrupt = 0x0020;
inline constexpr uint16_t kOrbReserved0 = 0x0004;
inline constexpr uint16_t kOrbIdaw64 = 0x0002;
inline constexpr uint16_t kOrbIdaw2k = 0x0001;
inline constexpr uint8_t kOrbMidaw = 0x40;
inline constexpr uint8_t kOrbReserved1 = 0x3E;

// CCW flags.
inline constexpr uint8_t kChainData = 0x80;
inline constexpr uint8_t kChainCommand = 0x40;
inline constexpr uint8_t kSuppressLength = 0x20;
inline constexpr uint8_t kSkip = 0x10;
inline constexpr uint8_t kProgramControlledInterrupt = 0x08;
inline constexpr uint8_t kIndirectData = 0x04;
inline constexpr uint8_t kSuspendFlag = 0x02;
inline constexpr uint8_t kModifiedIndirectData = 0x01;

// Commands that the channel subsystem answers itself.
inline constexpr uint8_t kCmdTic = 0x08;
inline constexpr uint8_t kCmdNoop = 0x03;
inline constexpr uint8_t kCmdSense = 0x04;
inline constexpr uint8_t kCmdSenseId = 0xE4;
inline constexpr uint8_t kCmdRead = 0x02;

// Program-interruption codes of the I/O instructions.
inline constexpr uint16_t kAddressingException = 0x0005;
inline constexpr uint16_t kSpecificationException = 0x0006;
inline constexpr uint16_t kOperandException = 0x0015;

struct Pmcw {
  uint32_t intparm = 0;
  uint16_t flags = 0;
  uint16_t devno = 0;
  uint8_t lpm = 0;
  uint8_t pnom = 0;
  uint8_t lpum = 0;
  uint8_t pim = 0;
  uint16_t mbi = 0;
  uint8_t pom = 0;
  uint8_t pam = 0;
  std::array<uint8_t, 8> chpid{};
  uint32_t chars = 0;

  uint8_t isc() const { return (flags & kPmcwIscMask) >> 11; }
};

struct Scsw {
  uint16_t flags = 0;
  uint16_t ctrl = 0;
  uint32_t cpa = 0;
  uint8_t dstat = 0;
  uint8_t cstat = 0;
  uint16_t count = 0;
};

struct Schib {
  Pmcw pmcw;
  Scsw scsw;
};

struct Orb {
  uint32_t intparm = 0;
  uint16_t ctrl0 = 0;
  uint8_t lpm = 0;
  uint8_t ctrl1 = 0;
  uint32_t cpa = 0;
};

// A CCW in format-1 form, whatever form it had in storage.
struct Ccw1 {
  uint8_t cmd = 0;
  uint8_t flags = 0;
  uint16_t count = 0;
  uint32_t cda = 0;
};

inline constexpr size_t kPmcwSize = 28;
inline constexpr size_t kScswSize = 12;
inline constexpr size_t kSchibSize = 52;
inline constexpr size_t kOrbSize = 12;
inline constexpr size_t kIrbSize = 96;

void store(uint8_t* at, const Pmcw& pmcw);
void store(uint8_t* at, const Scsw& scsw);
void store(uint8_t* at, const Schib& schib);
Pmcw load_pmcw(const uint8_t* at);
Scsw load_scsw(const uint8_t* at);
Schib load_schib(const uint8_t* at);
Orb load_orb(const uint8_t* at);
void store(uint8_t* at, const Orb& orb);

// Reads the CCW at `at` in the given format and converts it.
Ccw1 load_ccw(const uint8_t* at, bool format1);

}  // namespace tormel::engine::s390x
