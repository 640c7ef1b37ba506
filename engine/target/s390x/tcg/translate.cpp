/*
 * Binds the translator template shared with System/370 to S390Architecture; the member and the
 * free function use the same instantiation, so they fill a block alike.
 */
#include "engine/target/s390x/tcg/translate.h"

#include "engine/target/s370x/tcg/executor_translate.h"
#include "engine/target/s390x/tcg/decoder.h"
#include "engine/target/s390x/tcg/instruction_row.h"
#include "engine/target/s390x/tcg/interpreter.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {

// The qualified name reaches the namespace's function; unqualified, it would find this member and
// recurse without end.
uint64_t S390Architecture::bytes_to_block_end(uint64_t address) {
  return s390x::bytes_to_block_end(address);
}

void S390Architecture::translate_code(const CpuState& env, uint64_t absolute,
                                      const ModifiedCode& modified, Block& block) {
  s370x::executor::translate_code<S390Architecture>(env, absolute, modified, block);
}

void s390_translate_code(const CpuState& env, uint64_t absolute, const ModifiedCode& modified,
                         Block& block) {
  s370x::executor::translate_code<S390Architecture>(env, absolute, modified, block);
}

}  // namespace tormel::engine::s390x
