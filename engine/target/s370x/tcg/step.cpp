/*
 * Compiles the shared step functions for System/370 here, once; the extern declaration in step.h
 * relies on it.
 */
#include "engine/target/s370x/tcg/step.h"

#include "engine/target/s370x/tcg/block.h"
#include "engine/target/s370x/tcg/executor_steps.h"
#include "engine/target/s370x/tcg/instruction_row.h"
#include "engine/target/s370x/tcg/interpreter.h"

template struct tormel::engine::s370x::executor::Steps<tormel::engine::s370x::S370Architecture>;
