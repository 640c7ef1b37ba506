/*
 * Assembles short System/370 programs and wraps them as a storage image, a card deck, a CKD volume
 * or an AWS tape. Program() puts the macros before the caller's source and the routines after it
 * and assembles the whole for address 0x600. Each wrapper adds a first PSW that points there, and
 * the three device forms also add the CCWs that read the program in. NameGuest() returns only
 * source, to be passed to one of the wrappers.
 */
#include "test/engine/guest_programs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/hw/s370x/ebcdic.h"
#include "engine/target/s370x/testing/assembler.h"
#include "pkg/base/text.h"
#include "pkg/ckd/test_image.h"

namespace tormel::test {
namespace {

using engine::s370x::assemble;

constexpr uint32_t kOrigin = 0x600;

constexpr std::string_view kMacros = R"(
  .macro io device, ccws;  la 1,\ccws; la 2,\device; bal 14,do_io;  .endm
  .macro await device;  la 2,\device; bal 14,do_await;  .endm
  .macro stop code;  lpsw 9f; .balign 8; 9: .long 0x00020000,\code;  .endm
  .macro ccw command, data, flags, count
    .long (\command << 24) + \data; .byte \flags,0; .short \count
  .endm
  .set CONSOLE,0x009; .set READER,0x00c; .set PUNCH,0x00b; .set PRINTER,0x00e; .set DISPLAY,0x0c0
  .set CC,0x40; .set SLI,0x20
)";

// do_io repeats SIO while it gives condition code 1, then falls into do_await. The wait PSW
// enables channel 0, where all the named devices are. At woken, the device address stored at 58 is
// compared with register 2, and another device's interruption leads back to the wait. Registers 1,
// 2 and 14 are overwritten.
constexpr std::string_view kRoutines = R"(
  .balign 2
  do_io:    st 1,72
            sio 0(2)
            bc 4,do_io
  do_await: mvc 120(8),io_new
            lpsw io_wait
  woken:    ch 2,58
            bne do_await
            br 14
  .balign 8
  io_new:   .long 0,woken
  io_wait:  .long 0x80020000,0
)";

std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(AsText(bytes)); }

// The source goes first so that its first instruction is the entry at 0x600. The routines realign
// themselves because the source may end in data of odd length.
std::string Program(std::string_view source) {
  return Bytes(assemble(fmt::format("{}{}{}", kMacros, source, kRoutines), kOrigin));
}

}  // namespace

std::string Text(std::string_view text) {
  return fmt::format(".byte {}", fmt::join(engine::s370x::to_ebcdic(text), ","));
}

// The greeting is a single write of 9 bytes, 6 from hello and 3 from name, so name must directly
// follow hello.
std::string NameGuest() {
  return fmt::format(R"(
        io CONSOLE,ask
        io PRINTER,print
        io CONSOLE,serve
        stop 0xccc
      ask:    ccw 0x01,prompt,CC,6;  ccw 0x0a,name,SLI,3
      print:  ccw 0x09,hello,0,9
      serve:  ccw 0x09,hello,CC,9;  ccw 0x0a,0x800,CC+SLI,80;  ccw 0x09,bye,0,3
      prompt: {}
      bye:    {}
      hello:  {}
      name:   .fill 3)",
                     Text("NAME? "), Text("BYE"), Text("HELLO "));
}

std::string IplRecord(std::string_view source) {
  return Bytes(assemble(fmt::format(".long 0,{0}; .org {0}", kOrigin), 0)) + Program(source);
}

// The first card reads the second, whose CCWs read the program.
std::string IplDeck(std::string_view source, uint32_t psw_first_word) {
  constexpr size_t kColumns = 80;
  const std::string program = Program(source);
  // After the 8-byte PSW, one CCW reads the second card to 0x300 and the next transfers to it.
  // That card has room for ten CCWs of 8 bytes, which limits a program to 800 bytes.
  std::string loader = fmt::format(R"({}
    .long {},{}; ccw 2,0x300,CC,80; ccw 8,0x300,0,1; .org 80)",
                                   kMacros, psw_first_word, kOrigin);
  // A program of 200 bytes gets three reads, to 0x600, 0x650 and 0x6a0, and only the last lacks
  // CC.
  for (size_t offset = 0; offset < program.size(); offset += kColumns) {
    loader += fmt::format("; ccw 2,{},{},80", kOrigin + offset,
                          offset + kColumns < program.size() ? "CC" : "0");
  }
  const std::string image = Bytes(assemble(loader + "; .org 160", 0)) + program;
  std::string deck;
  for (size_t i = 0; i < image.size(); ++i) {
    const char c = engine::s370x::ebcdic037_to_ascii[static_cast<uint8_t>(image[i])];
    EXPECT_TRUE(c != '\n' && c != '\r' && c != '\t') << "a card cannot carry byte " << i;
    deck += c;
    if (i % kColumns == kColumns - 1) deck += '\n';
  }
  return deck;
}

std::string IplVolume(std::string_view source, uint8_t device_type) {
  namespace fixture = ckd::fixture;
  const std::string program = Program(source);
  // R1 is the IPL record: the PSW and a CCW that reads R2, the program, to where it runs.
  const std::string ipl = Bytes(assemble(
      fmt::format("{}; .long 0,{}; ccw 6,{},SLI,{}; .org 24", kMacros, kOrigin, kOrigin,
                  program.size()),
      0));
  std::vector<std::string> tracks = {fixture::Track(0, {ipl, program})};
  for (uint32_t track = 1; track < 2 * fixture::kHeads; ++track) {
    tracks.push_back(fixture::Track(track, {}));
  }
  std::string volume = fixture::PlainImage(tracks, kVolumeTrackSize);
  volume[16] = static_cast<char>(device_type);
  return volume;
}

std::string IplTape(std::string_view source) {
  const std::string program = Program(source);
  const std::string ipl = Bytes(assemble(
      fmt::format("{}; .long 0,{}; ccw 2,{},SLI,{}; .org 24", kMacros, kOrigin, kOrigin,
                  program.size()),
      0));
  std::string tape;
  uint16_t previous = 0;
  for (const std::string& block : {ipl, program}) {
    const uint16_t length = static_cast<uint16_t>(block.size());
    // The header gives this block's length and the previous one's, low byte first: 18 00 00 00 for
    // the 24-byte IPL record, then 18 00 as the previous length for the program. Lengths have 16
    // bits, so a block must stay below 65536 bytes.
    tape += {static_cast<char>(length), static_cast<char>(length >> 8),
             static_cast<char>(previous), static_cast<char>(previous >> 8), '\xa0', '\0'};
    tape += block;
    previous = length;
  }
  return tape;
}

}  // namespace tormel::test
