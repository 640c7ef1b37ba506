// Conversions between packed numbers and ASCII or Unicode digits, the test of a packed number, and
// the conversions to and from binary with a long displacement.

#include "engine/target/s370x/tcg/conversion.h"
#include "engine/target/s370x/tcg/decimal_text_instructions.h"
#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/s370_decimal.h"

namespace tormel::engine::s370x::extension {
namespace {

constexpr std::array kOwnRows{
    row<convert_to_binary, kNoStore>(0xE306, "CVBY", Format::kRXY),
    row<convert_to_decimal>(0xE326, "CVDY", Format::kRXY),
};

}  // namespace

Rows decimal_rows() {
  static constexpr auto kRows =
      executor::join(decimal_text_instructions::rows<S370Architecture>(), kOwnRows);
  return kRows;
}

}  // namespace tormel::engine::s370x::extension
