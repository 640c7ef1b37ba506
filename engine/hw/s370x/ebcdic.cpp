/*
 * Converts whole strings through the code page 037 tables, one byte for one byte.
 */
#include "engine/hw/s370x/ebcdic.h"

namespace tormel::engine::s370x {

std::vector<uint8_t> to_ebcdic(std::string_view text) {
  std::vector<uint8_t> ebcdic;
  ebcdic.reserve(text.size());
  for (const uint8_t c : text) ebcdic.push_back(ascii_to_ebcdic037[c]);
  return ebcdic;
}

std::string to_printable_text(std::span<const uint8_t> ebcdic) {
  std::string text;
  text.reserve(ebcdic.size());
  for (const uint8_t code : ebcdic) {
    const uint8_t c = ebcdic037_to_ascii[code];
    // Blanks 0x00 to 0x1F and 0x7F to 0x9F; 0xA2 passes as a single Latin-1 byte, not as UTF-8.
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    text += control ? ' ' : static_cast<char>(c);
  }
  return text;
}

}  // namespace tormel::engine::s370x
