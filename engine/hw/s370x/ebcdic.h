#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/ebcdic.h"

// Text of the System/370 devices, in code page 037.
namespace tormel::engine::s370x {

using engine::ascii_to_ebcdic037;
using engine::ebcdic037_to_ascii;

std::vector<uint8_t> to_ebcdic(std::string_view text);

// Control characters come out as blanks.
std::string to_printable_text(std::span<const uint8_t> ebcdic);

}  // namespace tormel::engine::s370x
