/*
 * Instantiates the executor's steps for S390Architecture, which step.h declares as an extern
 * template.
 */
#include "engine/target/s390x/tcg/step.h"

#include "engine/target/s370x/tcg/executor_steps.h"
#include "engine/target/s390x/tcg/block.h"
#include "engine/target/s390x/tcg/instruction_row.h"
#include "engine/target/s390x/tcg/interpreter.h"

template struct tormel::engine::s370x::executor::Steps<tormel::engine::s390x::S390Architecture>;
