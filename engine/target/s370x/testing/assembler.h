#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tormel::engine::s370x {

// Assembles and links GNU assembler source for `origin`. Statements are separated by newlines or
// semicolons, and registers are plain numbers. The System/370 instructions that the assembler lacks
// (SSK, ISK, RRB and the I/O instructions) are defined as macros.
std::vector<uint8_t> assemble(std::string_view source, uint32_t origin);

// Between bytes and upper-case hexadecimal; blanks in the text are ignored.
std::vector<uint8_t> from_hex(std::string_view text);
std::string to_hex(const uint8_t* bytes, size_t length);

}  // namespace tormel::engine::s370x
