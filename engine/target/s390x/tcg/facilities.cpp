#include "engine/target/s390x/tcg/facilities.h"

#include <algorithm>

#include "engine/platform/trace.h"
#include "engine/target/s390x/tcg/instruction_table.h"

namespace tormel::engine::s390x {
namespace {

// What each facility brings in instructions. Where one brings more than instructions (a mode, the
// 1 MiB frames of DAT, the conditional forms of SSKE), the machine has that part too.
// clang-format off
constexpr uint16_t kFacility0[] = {
    0xB998, 0xE398, 0xB999, 0xE399, 0xB997, 0xE397, // ALCR ALC SLBR SLB DLR DL
    0xB996, 0xE396, 0xB91F, 0xE31E, 0xE31F, 0xE33E, // MLR ML LRVR LRV LRVH STRV
    0xE33F, 0xC005, 0xC004, 0xC000, 0x010C, 0x010D, // STRVH BRASL BRCL LARL SAM24 SAM31
    0x010B, 0xB98D,                                 // TAM EPSW
};
constexpr uint16_t kFacility1[] = {
    0xB904, 0xB908, 0xB909, 0xB90A, 0xB90B, 0xB980, // LGR AGR SGR ALGR SLGR NGR
    0xB981, 0xB982, 0xB920, 0xB921, 0xB902, 0xB903, // OGR XGR CGR CLGR LTGR LCGR
    0xB900, 0xB901, 0xB90C, 0xB90D, 0xB987, 0xB986, // LPGR LNGR MSGR DSGR DLGR MLGR
    0xE304, 0xE324, 0xE308, 0xE309, 0xE320, 0xE321, // LG STG AG SG CG CLG
    0xE314, 0xB914, 0xE316, 0xB916, 0xE317, 0xB917, // LGF LGFR LLGF LLGFR LLGT LLGTR
    0xE315, 0xA70B, 0xA709, 0xA70D, 0xA70F, 0xA707, // LGH AGHI LGHI MGHI CGHI BRCTG
    0xB946, 0xE346, 0xEC44, 0xEC45, 0xEB04, 0xEB24, // BCTGR BCTG BRXHG BRXLG LMG STMG
    0xEB96, 0xEB26, 0xEB0D, 0xEB0C, 0xEB0B, 0xEB0A, // LMH STMH SLLG SRLG SLAG SRAG
    0xEB1C, 0xEB1D, 0xEB30, 0xEB3E, 0xA702, 0xA703, // RLLG RLL CSG CDSG TMHH TMHL
    0xA700, 0xA701, 0xA500, 0xA501, 0xA502, 0xA503, // TMLH TMLL IIHH IIHL IILH IILL
    0xA504, 0xA505, 0xA506, 0xA507, 0xA508, 0xA509, // NIHH NIHL NILH NILL OIHH OIHL
    0xA50A, 0xA50B, 0xA50C, 0xA50D, 0xA50E, 0xA50F, // OILH OILL LLIHH LLIHL LLILH LLILL
    0xB2B2, 0xEB2F, 0xEB25, 0x010E, 0xE303, 0xE30F, // LPSWE LCTLG STCTG SAM64 LRAG LRVG
    0xB90F, 0xE32F, 0xE30E, 0xE32E,                 // LRVGR STRVG CVBG CVDG
};
constexpr uint16_t kFacility3[] = {
    0xB98E, 0xB98A,                                 // IDTE CSPG
};
constexpr uint16_t kFacility7[] = {
    0xB2B0,                                         // STFLE
};
constexpr uint16_t kFacility8[] = {
    0xB9AF,                                         // PFMF
};
constexpr uint16_t kFacility9[] = {
    0xAE00,                                         // SIGP
};
constexpr uint16_t kFacility10[] = {
    0xB22B,                                         // SSKE
};
// IPTE's range form.
constexpr uint16_t kFacility13[] = {
    0xB221,                                         // IPTE
};
constexpr uint16_t kFacility16[] = {
    0xEB8F, 0xEB8E, 0xE900, 0xE100, 0xEBC0, 0xB993, // CLCLU MVCLU PKA PKU TP TROO
    0xB992, 0xB991, 0xB990, 0xEA00, 0xE200,         // TROT TRTO TRTT UNPKA UNPKU
};
constexpr uint16_t kFacility18[] = {
    0xE358, 0xE350, 0xE35A, 0xE35B, 0xE35E, 0xE35F, // LY STY AY SY ALY SLY
    0xE359, 0xE355, 0xE354, 0xE356, 0xE357, 0xE371, // CY CLY NY OY XY LAY
    0xE373, 0xE372, 0xE378, 0xE370, 0xE37A, 0xE37B, // ICY STCY LHY STHY AHY SHY
    0xE351, 0xE379, 0xEB52, 0xEB55, 0xEB51, 0xEB54, // MSY CHY MVIY CLIY TMY NIY
    0xEB56, 0xEB57, 0xEB98, 0xEB90, 0xEB9A, 0xEB9B, // OIY XIY LMY STMY LAMY STAMY
    0xEB14, 0xEB31, 0xEB81, 0xEB2D, 0xEB21, 0xED64, // CSY CDSY ICMY STCMY CLMY LEY
    0xED65, 0xED66, 0xED67, 0xE313,                 // LDY STEY STDY LRAY
};
constexpr uint16_t kFacility21[] = {
    0xC209, 0xC208, 0xC20B, 0xC20A, 0xC20D, 0xC20C, // AFI AGFI ALFI ALGFI CFI CGFI
    0xC20F, 0xC20E, 0xC008, 0xC009, 0xC001, 0xC00E, // CLFI CLGFI IIHF IILF LGFI LLIHF
    0xC00F, 0xC00A, 0xC00B, 0xC00C, 0xC00D, 0xC006, // LLILF NIHF NILF OIHF OILF XIHF
    0xC007, 0xC205, 0xC204, 0xB983, 0xB926, 0xB906, // XILF SLFI SLGFI FLOGR LBR LGBR
    0xB927, 0xB907, 0xB994, 0xB984, 0xB995, 0xB985, // LHR LGHR LLCR LLGCR LLHR LLGHR
    0xE394, 0xE395, 0xE312, 0xE302,                 // LLC LLH LT LTG
};
constexpr uint16_t kFacility22[] = {
    0xB9B0, 0xB9B1, 0xB9B2, 0xB9B3, 0xB9BE, 0xD000, // CU14 CU24 CU41 CU42 SRSTU TRTR
};
// The translations gain the M3 bit that turns the test character off.
constexpr uint16_t kFacility24[] = {
    0xB993, 0xB992, 0xB991, 0xB990,                 // TROO TROT TRTO TRTT
};
constexpr uint16_t kFacility25[] = {
    0xB27C,                                         // STCKF
};
constexpr uint16_t kFacility26[] = {
    0xB9BF, 0xB9BD,                                 // TRTE TRTRE
};
constexpr uint16_t kFacility27[] = {
    0xC800,                                         // MVCOS
};
// The conversions from UTF-8 and UTF-16 gain the M3 bit that checks the source.
constexpr uint16_t kFacility30[] = {
    0xB2A7, 0xB9B0, 0xB2A6, 0xB9B1,                 // CU12 CU14 CU21 CU24
};
constexpr uint16_t kFacility32[] = {
    0xC802,                                         // CSST
};
constexpr uint16_t kFacility33[] = {
    0xC802,                                         // CSST
};
constexpr uint16_t kFacility34[] = {
    0xEB7A, 0xEB6A, 0xEB7E, 0xEB6E, 0xECF6, 0xECE4, // AGSI ASI ALGSI ALSI CRB CGRB
    0xEC76, 0xEC64, 0xECFE, 0xECFC, 0xEC7E, 0xEC7C, // CRJ CGRJ CIB CGIB CIJ CGIJ
    0xECF7, 0xECE5, 0xEC77, 0xEC65, 0xECFF, 0xECFD, // CLRB CLGRB CLRJ CLGRJ CLIB CLGIB
    0xEC7F, 0xEC7D, 0xB972, 0xB960, 0xEC72, 0xEC70, // CLIJ CLGIJ CRT CGRT CIT CGIT
    0xB973, 0xB961, 0xEC73, 0xEC71, 0xE334, 0xE554, // CLRT CLGRT CLFIT CLGIT CGH CHHSI
    0xE55C, 0xE558, 0xC605, 0xC604, 0xE555, 0xE55D, // CHSI CGHSI CHRL CGHRL CLHHSI CLFHSI
    0xE559, 0xC607, 0xC606, 0xC60D, 0xC608, 0xC60C, // CLGHSI CLHRL CLGHRL CRL CGRL CGFRL
    0xC60F, 0xC60A, 0xC60E, 0xEB4C, 0xE375, 0xC40C, // CLRL CLGRL CLGFRL ECAG LAEY LGFRL
    0xC408, 0xC405, 0xC404, 0xC40E, 0xC402, 0xC406, // LGRL LHRL LGHRL LLGFRL LLHRL LLGHRL
    0xC40D, 0xE544, 0xE548, 0xE54C, 0xE35C, 0xE37C, // LRL MVHHI MVGHI MVHI MFY MHY
    0xC201, 0xC200, 0xE336, 0xC602, 0xEC55, 0xEC54, // MSFI MSGFI PFD PFDRL RISBG RNSBG
    0xEC56, 0xEC57, 0xC40B, 0xC407, 0xC40F, 0xE332, // ROSBG RXSBG STGRL STHRL STRL LTGF
};
constexpr uint16_t kFacility35[] = {
    0xC600,                                         // EXRL
};
constexpr uint16_t kFacility37[] = {
    0xB391, 0xB3A1, 0xB390, 0xB3A0, 0xB39C, 0xB39D, // CDLFBR CDLGBR CELFBR CELGBR CLFEBR CLFDBR
    0xB3AC, 0xB3AD, 0xB392, 0xB3A2, 0xB39E, 0xB3AE, // CLGEBR CLGDBR CXLFBR CXLGBR CLFXBR CLGXBR
};
constexpr uint16_t kFacility45[] = {
    0xECD8, 0xECD9, 0xECDA, 0xECDB, 0xB9F8, 0xB9E8, // AHIK AGHIK ALHSIK ALGHSIK ARK AGRK
    0xB9FA, 0xB9EA, 0xB9F9, 0xB9E9, 0xB9FB, 0xB9EB, // ALRK ALGRK SRK SGRK SLRK SLGRK
    0xB9F4, 0xB9E4, 0xB9F6, 0xB9E6, 0xB9F7, 0xB9E7, // NRK NGRK ORK OGRK XRK XGRK
    0xEBDD, 0xEBDF, 0xEBDC, 0xEBDE, 0xB9F2, 0xB9E2, // SLAK SLLK SRAK SRLK LOCR LOCGR
    0xEBF2, 0xEBE2, 0xEBF3, 0xEBE3, 0xB9E1, 0xEBF8, // LOC LOCG STOC STOCG POPCNT LAA
    0xEBE8, 0xEBFA, 0xEBEA, 0xEBF4, 0xEBE4, 0xEBF6, // LAAG LAAL LAALG LAN LANG LAO
    0xEBE6, 0xEBF7, 0xEBE7, 0xC804, 0xC805, 0xB9C8, // LAOG LAX LAXG LPD LPDG AHHHR
    0xB9D8, 0xCC08, 0xB9CA, 0xB9DA, 0xCC0A, 0xCC0B, // AHHLR AIH ALHHHR ALHHLR ALSIH ALSIHN
    0xCC06, 0xB9CD, 0xB9DD, 0xE3CD, 0xCC0D, 0xB9CF, // BRCTH CHHR CHLR CHF CIH CLHHR
    0xB9DF, 0xE3CF, 0xCC0F, 0xE3C0, 0xE3C4, 0xE3CA, // CLHLR CLHF CLIH LBH LHH LFH
    0xE3C2, 0xE3C6, 0xEC5D, 0xEC51, 0xE3C3, 0xE3C7, // LLCH LLHH RISBHG RISBLG STCH STHH
    0xE3CB, 0xB9C9, 0xB9D9, 0xB9CB, 0xB9DB,         // STFH SHHHR SHHLR SLHHHR SLHHLR
};
// The control of IPTE and IDTE that purges this processor's TLB alone.
constexpr uint16_t kFacility51[] = {
    0xB221, 0xB98E,                                 // IPTE IDTE
};

// clang-format on

constexpr Facility kFacilities[] = {
    {0, "z/Architecture instructions in ESA/390 mode", kFacility0},
    {1, "z/Architecture installed", kFacility1},
    {2, "z/Architecture active", {}},
    {3, "DAT enhancement", kFacility3},
    {7, "store facility list extended", kFacility7},
    {8, "enhanced DAT 1", kFacility8},
    {9, "sense running status", kFacility9},
    {10, "conditional SSKE", kFacility10},
    {13, "IPTE range", kFacility13},
    {16, "extended translation 2", kFacility16},
    {18, "long displacement", kFacility18},
    {21, "extended immediate", kFacility21},
    {22, "extended translation 3", kFacility22},
    {24, "ETF2 enhancement", kFacility24},
    {25, "store clock fast", kFacility25},
    {26, "parsing enhancement", kFacility26},
    {27, "move with optional specifications", kFacility27},
    {30, "ETF3 enhancement", kFacility30},
    {32, "compare and swap and store", kFacility32},
    {33, "compare and swap and store 2", kFacility33},
    {34, "general instructions extension", kFacility34},
    {35, "execute extensions", kFacility35},
    {37, "floating-point extension", kFacility37},
    {45,
     "distinct operands, fast BCR serialization, high word, interlocked access 1, load/store on "
     "condition 1, population count",
     kFacility45},
    {51, "local TLB clearing", kFacility51},
};

bool has_row(uint16_t opcode) { return find_row(opcode) != nullptr; }

}  // namespace

std::span<const Facility> s390_facility_table() { return kFacilities; }

FacilityList s390_facilities(bool (*has_row)(uint16_t opcode)) {
  FacilityList list{};
  for (const Facility& facility : kFacilities) {
    if (!std::ranges::all_of(facility.opcodes, has_row)) continue;
    list[facility.bit / 64] |= uint64_t{1} << (63 - facility.bit % 64);
  }
  return list;
}

// Says under -d unimp what a guest misses, as the list is first asked for.
const FacilityList& s390_installed_facilities() {
  static const FacilityList list = [] {
    const FacilityList installed = s390_facilities(has_row);
    for (const Facility& facility : kFacilities) {
      if (s390_facility_bit(installed, facility.bit)) continue;
      const auto missing = std::ranges::find_if_not(facility.opcodes, has_row);
      log_mask(LogItem::kUnimplemented,
               "facility {} ({}) is not reported: no row for opcode 0x{:04x}\n", facility.bit,
               facility.name, *missing);
    }
    return installed;
  }();
  return list;
}

}  // namespace tormel::engine::s390x
