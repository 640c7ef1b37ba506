/*
 * Starts the engine with the target that tormel_ccw_target returns.
 */
#include "engine/hw/s390x/tormel_ccw.h"
#include "engine/system/engine_main.h"

int main(int argc, char** argv) {
  using namespace tormel::engine;
  return engine_main(argc, argv, tormel_ccw_target());
}
