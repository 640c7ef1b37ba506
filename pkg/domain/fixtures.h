#pragma once

#include <string>

#include "pkg/domain/execution_space.h"
#include "pkg/domain/node.h"

// Valid records for tests to start from. Each also registers the built-in architectures.
namespace tormel::test {

// The local Node "qnod-0000000000000001": 8 processors, 16 GiB, the directory pool "default" at
// `pool_path`, the external networks "nat" and "lan" (on bridge br0), the internal network "lab".
domain::Node ValidNode(std::string pool_path = "/srv/tormel/default");

// "linux1", number 1 on ValidNode: 2 processors, 1 GiB, loaded from the ECKD device "dasd0"
// (default/linux1.ckd at fe.0.0100), with the OSA adapter "osa0" on "nat" at fe.0.0600.
domain::ExecutionSpace ValidS390XSpace();

// "mvs1", number 2 on ValidNode: 16 MiB, loaded from the DASD "dasd0" (default/mvsres.ckd at 150).
domain::ExecutionSpace ValidS370Space();

}  // namespace tormel::test
