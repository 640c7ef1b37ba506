#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/target/s370x/program_exception.h"
#include "engine/target/s370x/testing/assembler.h"

// The host's converter as the oracle of the Unicode conversion instructions, which both processors
// run alike.
namespace tormel::engine::s370x {

// `text` in `encoding`, as the host's converter writes it.
inline std::vector<uint8_t> converted_by_iconv(std::u32string text, const char* encoding) {
  std::vector<uint8_t> result(text.size() * sizeof text[0]);
  auto* in = reinterpret_cast<char*>(text.data());
  auto* out = reinterpret_cast<char*>(result.data());
  size_t in_left = result.size();
  size_t out_left = result.size();
  const iconv_t converter = iconv_open(encoding, "UTF-32LE");
  EXPECT_EQ(iconv(converter, &in, &in_left, &out, &out_left), 0U);
  iconv_close(converter);
  result.resize(result.size() - out_left);
  return result;
}

// Every encoding of a text with characters of each length, and each way to run, agrees with the
// host's converter, across the interruptions of condition code 3.
template <typename Machine, typename Ways>
void expect_conversions_agree_with_iconv(const Ways& ways) {
  std::u32string text = {0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
  for (char32_t c = 0; c <= 0x10FFFF; c += 37) {
    if (c < 0xD800 || c > 0xDFFF) text += c;
  }
  const auto utf8 = converted_by_iconv(text, "UTF-8");
  const auto utf16 = converted_by_iconv(text, "UTF-16BE");
  const auto utf32 = converted_by_iconv(text, "UTF-32BE");
  const struct {
    const char* instruction;
    const std::vector<uint8_t>& from;
    const std::vector<uint8_t>& to;
  } conversions[] = {{"cu12 2,4,1", utf8, utf16}, {"cu21 2,4,1", utf16, utf8},
                     {"cu14 2,4,1", utf8, utf32}, {"cu24 2,4,1", utf16, utf32},
                     {"cu41 2,4", utf32, utf8},   {"cu42 2,4", utf32, utf16}};
  constexpr uint32_t kSource = 0x10001;
  constexpr uint32_t kTarget = 0x80001;
  for (const auto& way : ways) {
    SCOPED_TRACE(way);
    for (const auto& [instruction, from, to] : conversions) {
      SCOPED_TRACE(instruction);
      Machine machine(way);
      machine.write(kSource, from);
      machine.env.gpr[2] = kTarget;
      machine.env.gpr[3] = to.size();
      machine.env.gpr[4] = kSource;
      machine.env.gpr[5] = from.size();
      ASSERT_EQ(machine.run(fmt::format("0: {}; jo 0b", instruction)), ProgramCode::kNone);
      EXPECT_EQ(machine.env.cc.get(), 0U);
      EXPECT_EQ(machine.env.gpr[3], 0U);
      EXPECT_EQ(machine.env.gpr[5], 0U);
      EXPECT_EQ(machine.hex(kTarget, to.size()), to_hex(to.data(), to.size()));
    }
  }
}

}  // namespace tormel::engine::s370x
