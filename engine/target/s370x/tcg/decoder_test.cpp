// Checks the decoder and every row's opcode, name and format against the GNU disassembler.

#include "engine/target/s370x/tcg/decoder.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "engine/target/s370x/tcg/instruction_table.h"
#include "pkg/base/text.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s370x {
namespace {

// Room for the disassembler to find its way back after bytes that it does not know.
constexpr uint32_t kSlotSize = 16;

// Instructions that later architectures dropped, and those that the disassembler calls otherwise.
const std::set<std::string> kUnknownToDisassembler = {"SSK",   "ISK",   "SIO", "SIOF", "TIO",
                                                      "CLRIO", "HIO",   "HDV", "TCH",  "CONCS",
                                                      "DISCS", "STIDC", "RRB"};
// Only the first variant of a row has its name compared, the one with all fields zero; BC is then
// a branch with mask 0, which the disassembler prints as NOP.
const std::map<std::string, std::string> kOtherNames = {
    {"BC", "NOP"},     {"BCR", "NOPR"},   {"BRC", "JNOP"}, {"BRCL", "JGNOP"},
    {"LRDR", "LDXR"},  {"LRER", "LEDR"},  {"MER", "MDER"}, {"ME", "MDE"},
    {"CU21", "CUUTF"}, {"CU12", "CUTFU"}, {"PPNO", "PRNO"}};

struct Listing {
  uint32_t length = 0;
  std::string name;
  std::string operands;
};

// The row's opcode with all fields zero, and with each half-byte of its fields in turn set to 13.
std::vector<uint64_t> variants(const InstructionRow& row) {
  const uint64_t first = uint64_t{row.opcode} >> 8 << 56;
  const uint64_t secondary = row.opcode & 0xFF;
  // Tries the secondary opcode in the sixth byte and keeps it there if opcode_of reads it back;
  // otherwise it goes into the second byte. For A70A the first try reads back as A700, so the text
  // becomes A70A followed by zeros.
  const uint64_t plain = opcode_of(first | secondary << 16) == row.opcode ? first | secondary << 16
                                                                          : first | secondary << 48;
  std::vector<uint64_t> texts = {plain};
  for (unsigned bit = 8; bit < 8 * instruction_length(row.opcode >> 8); bit += 4) {
    // XOR makes 13 of a zero half-byte. Where the half-byte belongs to the opcode, opcode_of no
    // longer gives the row's opcode and the text is dropped. For a row of four bytes, bits 8 to 28
    // are tried.
    const uint64_t text = plain ^ uint64_t { 13 } << (60 - bit);
    if (opcode_of(text) == row.opcode) texts.push_back(text);
  }
  return texts;
}

// One listing for each text; the name of a text that is no instruction begins with a point.
std::vector<Listing> disassemble(const std::vector<uint64_t>& texts) {
  // The filler's first byte is below 0x40, so it is listed in units of two bytes; as instruction
  // lengths are even too, the listing falls into step again by the next slot.
  std::string image(texts.size() * kSlotSize, '\x07');
  for (size_t slot = 0; slot < texts.size(); ++slot) {
    for (uint32_t i = 0; i < instruction_length(texts[slot] >> 56); ++i) {
      image[slot * kSlotSize + i] = texts[slot] >> (56 - 8 * i);
    }
  }
  const test::TempDir directory;
  std::istringstream lines(test::RunTool({"s390x-linux-gnu-objdump", "-Dz", "-b", "binary", "-m",
                                          "s390:64-bit", directory.Write("image", image)}));
  std::vector<Listing> listings(texts.size());
  for (std::string line; std::getline(lines, line);) {
    const auto columns = Split(line, '\t');
    if (columns.size() < 3) continue;
    const size_t address = std::stoul(std::string(columns[0]), nullptr, 16);
    if (address % kSlotSize != 0) continue;
    listings.at(address / kSlotSize) = {static_cast<uint32_t>(Fields(columns[1]).size()),
                                        ToUpper(columns[2]),
                                        columns.size() > 3 ? std::string(columns[3]) : ""};
  }
  return listings;
}

// The decoded fields that can stand where the disassembler printed a number.
std::vector<int64_t> candidates(const Instruction& in, bool is_register, bool in_parentheses,
                                bool before_parentheses) {
  if (is_register && in_parentheses) return {in.b1, in.b2, in.x2};
  if (is_register) return {in.r1, in.r2, in.r3};
  // The instruction holds one less than the length in bytes that the disassembler prints.
  if (in_parentheses) return {in.l + 1, in.l1 + 1, in.l2 + 1};
  if (before_parentheses) return {in.d1, in.d2};
  const int64_t address = in.address;
  // A bare number may be a mask, an immediate or a branch target, among others. Immediates may be
  // printed signed or unsigned, and relative ones count halfwords: 13 at address 0x40 gives 0x5A.
  return {in.r1,
          in.r3,
          in.m4,
          in.l2,
          in.d1,
          in.d2,
          in.i2,
          static_cast<uint8_t>(in.i2),
          static_cast<uint16_t>(in.i2),
          static_cast<uint32_t>(in.i2),
          address + 2 * int64_t{in.i2},
          address + 2 * int64_t{in.i4}};
}

// Walks the operands number by number. In %r1,13(%r13,%r2) the 13 before the parenthesis is
// matched with the displacements, and the registers inside with the bases and the index. Zeros are
// passed over, so the check rests on the fields that a variant has set.
void expect_operands_decoded(const Instruction& in, const std::string& operands) {
  bool in_parentheses = false;
  for (const char* at = operands.c_str(); *at != '\0';) {
    const bool is_register = *at == '%';
    char* end = nullptr;
    const int64_t number = std::strtoull(at + (is_register ? 2 : 0), &end, 0);
    if (number != 0) {
      EXPECT_THAT(candidates(in, is_register, in_parentheses, *end == '('),
                  testing::Contains(number))
          << in.row->name << " " << operands;
    }
    for (at = end; *at == '(' || *at == ')' || *at == ','; ++at) {
      if (*at != ',') in_parentheses = *at == '(';
    }
    // Text that is neither a number nor a separator would leave the loop standing still, so it
    // ends the check with a failure.
    ASSERT_TRUE(at != end || *at == '\0') << operands;
  }
}

TEST(Decoder, AgreesWithTheDisassemblerOnEveryAdmittedOpcode) {
  std::vector<uint64_t> texts;
  for (unsigned opcode = 0; opcode <= 0xFFFF; ++opcode) {
    const InstructionRow* row = find_admitted_row(opcode, true);
    if (row == nullptr || kUnknownToDisassembler.contains(row->name)) continue;
    for (const uint64_t text : variants(*row)) texts.push_back(text);
  }
  const std::vector<Listing> listings = disassemble(texts);

  CpuState env;
  // decode passes this flag to find_admitted_row, so it must match the true with which the rows
  // were collected, or some could come back null.
  env.s370_ext = true;
  const InstructionRow* previous = nullptr;
  for (size_t slot = 0; slot < texts.size(); ++slot) {
    // The slot's offset in the image is the address that the disassembler assumes, so relative
    // targets agree.
    const Instruction in = decode(env, texts[slot], slot * kSlotSize);
    const Listing& listing = listings[slot];
    ASSERT_NE(in.row, nullptr) << std::hex << texts[slot];
    if (std::exchange(previous, in.row) != in.row) {
      const auto other = kOtherNames.find(in.row->name);
      EXPECT_EQ(listing.name, other != kOtherNames.end() ? other->second : in.row->name);
    }
    if (listing.name.starts_with('.')) continue;  // an unused field is not zero
    EXPECT_EQ(in.length, listing.length) << in.row->name;
    expect_operands_decoded(in, listing.operands);
  }
}

}  // namespace
}  // namespace tormel::engine::s370x
