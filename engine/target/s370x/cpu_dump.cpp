/*
 * Formats the PSW and registers as fixed-width hexadecimal lines, building the PSW with
 * s370_make_old_psw so that it appears as an interruption would store it.
 */
#include "engine/target/s370x/cpu_dump.h"

#include <fmt/core.h>

#include "engine/target/s370x/psw.h"

namespace tormel::engine::s370x {
namespace {

std::string register_lines(char letter, const uint32_t* registers) {
  std::string text;
  for (unsigned r = 0; r < 16; ++r) {
    // Breaks the line after registers 7 and 15.
    text += fmt::format("{}{:02}={:08x}{}", letter, r, registers[r], r % 8 == 7 ? '\n' : ' ');
  }
  return text;
}

}  // namespace

std::string s370_cpu_dump_state(const CpuState& env, bool with_floating_point) {
  // Code and length 0 leave those BC-mode fields zero in the dump.
  const uint64_t psw = s370_make_old_psw(env, 0, 0);
  std::string text = fmt::format("PSW={:08x} {:08x} {}\n", psw >> 32, static_cast<uint32_t>(psw),
                                 env.ec_mode ? "EC" : "BC");
  text += register_lines('R', env.gpr.data());
  if (with_floating_point) {
    for (const unsigned r : {0, 2, 4, 6}) {
      text += fmt::format("F{}={:016x}{}", r, env.fpr[r], r == 6 ? '\n' : ' ');
    }
  }
  return text + register_lines('C', env.cregs.data()) + '\n';
}

}  // namespace tormel::engine::s370x
