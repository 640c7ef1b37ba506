/*
 * Instantiates the shared translator for System/370 and offers it through two entries, which
 * differ in the width of the absolute address they take and pass everything on unchanged.
 */
#include "engine/target/s370x/tcg/translate.h"

#include "engine/target/s370x/tcg/decoder.h"
#include "engine/target/s370x/tcg/executor_translate.h"
#include "engine/target/s370x/tcg/instruction_row.h"
#include "engine/target/s370x/tcg/interpreter.h"
#include "engine/target/s370x/tcg/storage_access.h"

namespace tormel::engine::s370x {

uint32_t S370Architecture::bytes_to_block_end(uint32_t address) {
  // The qualifier is needed: an unqualified name would find this member first and call itself
  // without end.
  return s370x::bytes_to_block_end(address);
}

void S370Architecture::translate_code(const CpuState& env, uint64_t absolute,
                                      const ModifiedCode& modified, Block& block) {
  executor::translate_code<S370Architecture>(env, absolute, modified, block);
}

void s370_translate_code(const CpuState& env, uint32_t absolute, const ModifiedCode& modified,
                         Block& block) {
  executor::translate_code<S370Architecture>(env, absolute, modified, block);
}

}  // namespace tormel::engine::s370x
