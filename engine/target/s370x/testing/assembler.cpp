/*
 * Turns assembler source into raw machine code with the GNU s390x cross tools, and converts
 * between bytes and hexadecimal text. The object and the linked image live in a temporary
 * directory that lasts only for the call, so the image is read back before the function returns.
 */
#include "engine/target/s370x/testing/assembler.h"

#include <fmt/format.h>

#include "pkg/base/file.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s370x {
namespace {

// The outer macros define one macro per mnemonic. s_op appends four zero digits to its opcode, so
// 0xB213 becomes the 32-bit pattern 0xB2130000, whose right half takes the operand's base and
// displacement.
constexpr std::string_view kMacros = R"(
  .macro rr_op name, opcode
    .macro \name r1, r2
      .insn rr,\opcode,\r1,\r2
    .endm
  .endm
  .macro s_op name, opcode
    .macro \name operand
      .insn s,\opcode\()0000,\operand
    .endm
  .endm
  rr_op ssk,0x0800; rr_op isk,0x0900; s_op rrb,0xB213; s_op concs,0xB200; s_op discs,0xB201
  s_op sio,0x9C00; s_op siof,0x9C01; s_op tio,0x9D00; s_op clrio,0x9D01; s_op hio,0x9E00
  s_op hdv,0x9E01; s_op tch,0x9F00; s_op stidc,0xB203
)";

}  // namespace

std::vector<uint8_t> assemble(std::string_view source, uint32_t origin) {
  const test::TempDir directory;
  const std::string object = directory.Path("program.o");
  const std::string image = directory.Path("program");
  test::RunTool({"s390x-linux-gnu-as", "-m31", "-mzarch", "-march=z14", "-o", object},
                fmt::format("{}{}\n.byte 0xFF\n", kMacros, source));
  test::RunTool({"s390x-linux-gnu-ld", "-m", "elf_s390", "--oformat=binary", "-e", "0",
                 fmt::format("-Ttext={:x}", origin), "-o", image, object});
  // The marker is searched for from the end, so 0xFF bytes of the program itself survive: 07 FF FF
  // 00 yields 07 FF.
  const std::string bytes = test::Must(ReadFile(image));
  // The linker pads the program, so a marker byte tells where it really ends.
  return {bytes.begin(), bytes.begin() + bytes.rfind('\xFF')};
}

std::vector<uint8_t> from_hex(std::string_view text) {
  std::string digits(text);
  std::erase(digits, ' ');
  std::vector<uint8_t> bytes;
  // Digits are taken in pairs from the left, so an odd count leaves a last byte of one digit:
  // "ABC" gives AB 0C.
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(std::stoul(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string to_hex(const uint8_t* bytes, size_t length) {
  return fmt::format("{:02X}", fmt::join(bytes, bytes + length, ""));
}

}  // namespace tormel::engine::s370x
