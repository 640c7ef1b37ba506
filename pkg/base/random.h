#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tormel {

// All of these draw from the system's cryptographic source and stop the process if it fails:
// nothing that needs them can safely go on without it.

void FillRandom(std::span<uint8_t> bytes);

// Two lower-case hexadecimal digits for each of `bytes` random bytes.
std::string RandomHex(size_t bytes);

// The prefix, a hyphen and 16 hexadecimal digits.
std::string NewID(std::string_view prefix);

// A version 4 UUID in lower case.
std::string NewUUID();

}  // namespace tormel
