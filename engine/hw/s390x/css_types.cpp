#include "engine/hw/s390x/css_types.h"

#include "engine/platform/byte_order.h"

namespace tormel::engine::s390x {

void store(uint8_t* at, const Pmcw& pmcw) {
  store_be<uint32_t>(at, pmcw.intparm);
  store_be<uint16_t>(at + 4, pmcw.flags);
  store_be<uint16_t>(at + 6, pmcw.devno);
  at[8] = pmcw.lpm;
  at[9] = pmcw.pnom;
  at[10] = pmcw.lpum;
  at[11] = pmcw.pim;
  store_be<uint16_t>(at + 12, pmcw.mbi);
  at[14] = pmcw.pom;
  at[15] = pmcw.pam;
  for (size_t i = 0; i < pmcw.chpid.size(); ++i) at[16 + i] = pmcw.chpid[i];
  store_be<uint32_t>(at + 24, pmcw.chars);
}

void store(uint8_t* at, const Scsw& scsw) {
  store_be<uint16_t>(at, scsw.flags);
  store_be<uint16_t>(at + 2, scsw.ctrl);
  store_be<uint32_t>(at + 4, scsw.cpa);
  at[8] = scsw.dstat;
  at[9] = scsw.cstat;
  store_be<uint16_t>(at + 10, scsw.count);
}

void store(uint8_t* at, const Schib& schib) {
  store(at, schib.pmcw);
  store(at + kPmcwSize, schib.scsw);
  for (size_t i = kPmcwSize + kScswSize; i < kSchibSize; ++i) at[i] = 0;
}

Pmcw load_pmcw(const uint8_t* at) {
  Pmcw pmcw{.intparm = load_be<uint32_t>(at),
            .flags = load_be<uint16_t>(at + 4),
            .devno = load_be<uint16_t>(at + 6),
            .lpm = at[8],
            .pnom = at[9],
            .lpum = at[10],
            .pim = at[11],
            .mbi = load_be<uint16_t>(at + 12),
            .pom = at[14],
            .pam = at[15],
            .chars = load_be<uint32_t>(at + 24)};
  for (size_t i = 0; i < pmcw.chpid.size(); ++i) pmcw.chpid[i] = at[16 + i];
  return pmcw;
}

Scsw load_scsw(const uint8_t* at) {
  return {.flags = load_be<uint16_t>(at),
          .ctrl = load_be<uint16_t>(at + 2),
          .cpa = load_be<uint32_t>(at + 4),
          .dstat = at[8],
          .cstat = at[9],
          .count = load_be<uint16_t>(at + 10)};
}

Schib load_schib(const uint8_t* at) { return {load_pmcw(at), load_scsw(at + kPmcwSize)}; }

Orb load_orb(const uint8_t* at) {
  return {.intparm = load_be<uint32_t>(at),
          .ctrl0 = load_be<uint16_t>(at + 4),
          .lpm = at[6],
          .ctrl1 = at[7],
          .cpa = load_be<uint32_t>(at + 8)};
}

void store(uint8_t* at, const Orb& orb) {
  store_be<uint32_t>(at, orb.intparm);
  store_be<uint16_t>(at + 4, orb.ctrl0);
  at[6] = orb.lpm;
  at[7] = orb.ctrl1;
  store_be<uint32_t>(at + 8, orb.cpa);
}

Ccw1 load_ccw(const uint8_t* at, bool format1) {
  if (format1) {
    return {.cmd = at[0],
            .flags = at[1],
            .count = load_be<uint16_t>(at + 2),
            .cda = load_be<uint32_t>(at + 4)};
  }
  // Format 0: command, 24-bit data address, flags, a reserved byte, count. Any command whose low
  // four bits are 8 transfers in channel.
  Ccw1 ccw{.cmd = at[0],
           .flags = at[4],
           .count = load_be<uint16_t>(at + 6),
           .cda = static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 | at[3]};
  if ((ccw.cmd & 0x0F) == kCmdTic) ccw.cmd = kCmdTic;
  return ccw;
}

}  // namespace tormel::engine::s390x
