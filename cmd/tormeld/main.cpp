#include "internal/daemon/daemon.h"

int main(int argc, char** argv) { return tormel::daemon::Main(argc, argv); }
