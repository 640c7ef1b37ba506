/*
 * Starts the engine for the s370x target, whose execution space query is answered with an error.
 */
#include "engine/hw/s370x/tormel_s370x.h"
#include "engine/stubs/qmp_tormel.h"
#include "engine/system/engine_main.h"

int main(int argc, char** argv) {
  using namespace tormel::engine;
  return engine_main(argc, argv,
                     {"s370x", s370x::tormel_s370x_register_types, qmp_query_execution_space_stub});
}
