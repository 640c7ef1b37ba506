/*
 * Converts between bytes and unpadded Base64 text; decoding answers nullopt for text that it does
 * not accept.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Standard Base64 without padding.
namespace tormel::store {

std::string EncodeBase64(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace tormel::store
