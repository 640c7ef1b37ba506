/*
 * Checks which instructions a processor admits, first by name through the table and then by
 * running code. The name test scans the whole opcode space and compares the result with two
 * written lists, so a missing row fails as surely as an unexpected one. The execution test
 * confirms that an instruction outside the admitted set ends in an operation exception, whichever
 * way the machine runs it.
 */
#include "engine/target/s370x/tcg/instruction_table.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <sstream>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

// Names are separated by blanks, and the blank at the end matters: the extension list is appended
// directly, and without it the last name here would fuse with the first one there.
const std::string kBaseSet =
    "SPM BALR BCTR BCR SSK ISK SVC BASR MVCL CLCL LPR LNR LTR LCR NR CLR OR XR LR CR AR SR MR "
    "DR ALR SLR LPDR LNDR LTDR LCDR HDR LRDR MXR MXDR LDR CDR ADR SDR MDR DDR AWR SWR LPER LNER "
    "LTER LCER HER LRER AXR SXR LER CER AER SER MER DER AUR SUR STH LA STC IC EX BAL BCT BC LH "
    "CH AH SH MH BAS CVD CVB ST N CL O X L C A S M D AL SL STD MXD LD CD AD SD MD DD AW SW STE "
    "LE CE AE SE ME DE AU SU SSM LPSW DIAG BXH BXLE SRL SLL SRA SLA SRDL SLDL SRDA SLDA STM TM "
    "MVI TS NI CLI OI XI LM SIO SIOF TIO CLRIO HIO HDV TCH STNSM STOSM SIGP MC LRA CONCS DISCS "
    "STIDP STIDC SCK STCK SCKC STCKC SPT STPT SPKA IPK PTLB SPX STPX STAP RRB STCTL LCTL CS CDS "
    "CLM STCM ICM MVN MVC MVZ NC CLC OC XC TR TRT ED EDMK SRP MVO PACK UNPK ZAP CP AP SP MP DP ";

const std::string kExtensionSet =
    "TAM SAM24 SAM31 MS BRXH BRXLE IILH IILL NILH NILL OILH OILL LLILH LLILL TMLH TMLL BRC BRAS "
    "BRCT LHI AHI MHI CHI MVCLE CLCLE CKSM MSR MVST CLST SRST SRNM STFPC LFPC TRE CU21 CU12 "
    "SRNMB LFAS LPEBR LNEBR LTEBR LCEBR LDEBR LXDBR LXEBR MXDBR KEBR CEBR AEBR SEBR MDEBR DEBR "
    "MAEBR MSEBR LPDBR LNDBR LTDBR LCDBR SQEBR SQDBR SQXBR MEEBR KDBR CDBR ADBR SDBR MDBR DDBR "
    "MADBR MSDBR LDER LPXBR LNXBR LTXBR LCXBR LEDBR LDXBR LEXBR FIXBR KXBR CXBR AXBR SXBR MXBR "
    "DXBR DIEBR FIEBR DIDBR FIDBR LXR LPDFR LNDFR CPSDR LCDFR LZER LZDR LZXR SFPC SFASR EFPC "
    "CELFBR CDLFBR CXLFBR CEFBR CDFBR CXFBR CFEBR CFDBR CFXBR CLFEBR CLFDBR CLFXBR KMAC LRVR "
    "LBR LHR PCKMO KMF KMO PCC KMCTR KM KMC PPNO KIMD KLMD CRT CLRT EPSW TRTT TRTO TROT TROO "
    "LLCR LLHR MLR DLR ALCR SLBR CU14 CU24 CU41 CU42 SRSTU LOCR NRK ORK XRK ARK SRK ALRK SLRK "
    "LARL BRCL BRASL XILF IILF NILF OILF LLILF MSFI SLFI AFI ALFI CFI CLFI LLHRL LHRL STHRL LRL "
    "STRL EXRL PFDRL CHRL CLHRL CRL CLRL CSST LPD TRTR PKU UNPKU CVBY LT LRV LRVH CVDY PFD STRV "
    "STRVH STY MSY NY CLY OY XY LY CY AY SY MFY ALY SLY LB LHY CHY AHY SHY MHY LLC LLH ML DL "
    "ALC SLB MVHHI MVGHI MVHI CHHSI CLHHSI CGHSI CLGHSI CHSI CLFHSI PKA UNPKA RLL ASI ALSI AGSI "
    "ALGSI MVCLU CLCLU TP SRAK SLAK SRLK SLLK LOC STOC LAN LAO LAX LAA LAAL CIT CLFIT CRJ CLRJ "
    "CIJ CLIJ AHIK ALHSIK CRB CLRB CIB CLIB LDEB LXDB LXEB MXDB KEB CEB AEB SEB MDEB DEB MAEB "
    "MSEB TCEB TCDB TCXB SQEB SQDB MEEB KDB CDB ADB SDB MDB DDB MADB MSDB LDE TRTE TRTRE ";

// A multiset keeps repeated names, so a row found under two opcodes, or a name listed twice,
// upsets the comparison instead of vanishing.
std::multiset<std::string> words(const std::string& text) {
  std::istringstream stream(text);
  return {std::istream_iterator<std::string>(stream), {}};
}

std::multiset<std::string> admitted_names(bool s370_ext) {
  std::multiset<std::string> names;
  // The counter is wider than 16 bits on purpose: a uint16_t would wrap from FFFF to 0 and the
  // loop would never end.
  for (unsigned opcode = 0; opcode <= 0xFFFF; ++opcode) {
    if (const InstructionRow* row = find_admitted_row(opcode, s370_ext)) names.insert(row->name);
  }
  return names;
}

TEST(InstructionTable, AdmitsTheBaseSetAndOnRequestTheExtensions) {
  EXPECT_EQ(admitted_names(false), words(kBaseSet));
  // The option adds to the base set and does not replace it, hence the joined lists.
  EXPECT_EQ(admitted_names(true), words(kBaseSet + kExtensionSet));
}

TEST(InstructionTable, WhatIsNotAdmittedIsAnOperationException) {
  // The length is what the interruption must report. For the ex case it is 4, the length of the
  // ex, although its target lt takes 6 bytes. Cases with is_extension false must fail even when
  // the extensions are on.
  const struct {
    const char* source;
    bool is_extension;
    uint8_t length;
  } kCases[] = {
      {"larl 1,.", true, 6},      {"ahi 1,1", true, 4},
      {"lt 1,0", true, 6},        {"ex 0,t; svc 0; t: lt 1,0", true, 4},
      {"bsm 1,0", false, 2},      {"bassm 1,0", false, 2},
      {"ipm 1", false, 4},        {"lg 1,0", false, 6},
      {"mvcin 0(1),0", false, 6}, {".long 0x9C020000", false, 4},
  };
  for (const auto& test : kCases) {
    const std::vector<uint8_t> code = assemble(test.source, TestMachine::kOrigin);
    // Taken by value, because the loop body changes s370_ext and must leave kEveryWay alone.
    for (MachineOptions way : kEveryWay) {
      for (const bool s370_ext : {false, true}) {
        // The flag is printed separately since `way` does not yet hold it at this point.
        SCOPED_TRACE(testing::Message() << test.source << " on " << way << ", " << s370_ext);
        way.s370_ext = s370_ext;
        // A new machine for each run keeps the registers and pending state of one case out of the
        // next.
        TestMachine machine(way);
        machine.load(code);
        machine.run();
        const bool admitted = s370_ext && test.is_extension;
        // All the rejected cases fail at 200, the first instruction, including the ex, which
        // answers for its target.
        expect_state(machine,
                     admitted ? "pgm=0" : fmt::format("pgm=1 ia=200 ilen={}", test.length));
      }
    }
  }
}

}  // namespace
}  // namespace tormel::engine::s370x
