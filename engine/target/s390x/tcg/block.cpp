/*
 * Defines the one no_block object, default-initialized at namespace scope.
 */
#include "engine/target/s390x/tcg/block.h"

namespace tormel::engine::s390x {

Block no_block;

}  // namespace tormel::engine::s390x
