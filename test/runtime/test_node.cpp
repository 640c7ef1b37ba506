/*
 * Builds a node from a temporary directory, a database file in it and a manager over that
 * database. Helpers change the files, `config` or the database directly; a changed `config`
 * reaches the manager only through Restart.
 */
#include "test/runtime/test_node.h"

#include "internal/runtime/process_identity.h"
#include "internal/store/connection.h"
#include "internal/store/open.h"
#include "pkg/domain/fixtures.h"
#include "test/support/programs.h"

namespace tormel::runtime {

using test::Must;

// The initialisers lean on the members' declaration order: `dir` before the paths, `database`
// before `stores`.
TestNode::TestNode()
    : database(Must(store::Open(ctx, dir.Path("state.db")))),
      stores(Stores::Over(*database)),
      node(test::ValidNode(dir.Path("pool"))),
      config{.StateDir = dir.Path("state"),
             .Binary = test::BuiltProgram("tormel-system-s390x"),
             .ResourceSocket = dir.Path("resourced.sock"),
             .StartTimeout = test::kPatience,
             .CommandTimeout = test::kPatience},
      options{.log = log.logger()} {
  Must(stores.nodes.PutNode(ctx, node));
  Restart();
}

// One cylinder gives 512 + 1 * 15 * 56832 = 852992 bytes. The 64-bit constants keep the product
// from wrapping, which 32 bits would do from 5039 cylinders on.
std::string BlankEckdVolume(uint32_t cylinders) {
  constexpr uint64_t kHeader = 512;
  constexpr uint64_t kTracksPerCylinder = 15;
  constexpr uint64_t kTrackSize = 56832;
  return std::string(kHeader + cylinders * kTracksPerCylinder * kTrackSize, '\0');
}

// Uses value_or instead of Must, as an exception leaving a destructor would end the whole test
// program.
TestNode::~TestNode() {
  for (const domain::ExecutionSpace& space :
       stores.definitions.ListAllExecutionSpaces(ctx).value_or({})) {
    (void)KillEngine(stores.runtimes.GetRuntime(ctx, space.ID).value_or({}));
  }
}

void TestNode::Restart() {
  // The old manager goes first, so that two never work on the same state.
  manager.reset();
  manager = Must(NewManager(stores, config, options));
}

domain::ExecutionSpace TestNode::Define(const std::string& name) {
  domain::ExecutionSpace space = test::ValidS390XSpace();
  space.ID = space.Name = name;
  space.ExecutionSpaceID = ++last_number_;
  space.MemoryInitialBytes = space.MemoryMaximumBytes = 256 * domain::kMiB;
  // The definition holds the bare name, such as "es.ckd"; the file lies in the pool directory
  // given to the node.
  space.Devices[0].Volume = name + ".ckd";
  dir.Write("pool/" + space.Devices[0].Volume, BlankEckdVolume(space.Devices[0].Cylinders));
  Put(space);
  return space;
}

void TestNode::ScriptEngine(const std::string& script) {
  for (const char* name : {"tormel-system-s390x", "tormel-system-s370x"}) {
    dir.Write(name, fmt::format("#!/bin/bash\nengine={}\n{}\n", test::BuiltProgram(name), script),
              0700);
  }
  config.Binary = dir.Path("tormel-system-s390x");
  Restart();
}

void TestNode::RunSQL(const std::string& script) {
  // A connection of its own, closed when the statement ends; a trigger made here still acts on the
  // manager's writes, as it is part of the database.
  Must(Must(store::Connection::Open(dir.Path("state.db"))).RunScript(script));
}

std::vector<std::string> TestNode::AuditTrail(const std::string& id) {
  std::vector<std::string> trail;
  for (const store::AuditEvent& event : Must(stores.audit.ListAudit(ctx, id, 0))) {
    // Inserting at the front turns the store's newest-first list around.
    trail.insert(trail.begin(),
                 fmt::format("{} {}: {}", event.Action, event.Outcome, event.Detail));
  }
  return trail;
}

bool TestNode::Alive(const domain::Runtime& record) {
  // A PID alone could by now belong to another process, so the start ticks are compared too.
  return Must(Owned(record.PID, record.StartTicks));
}

}  // namespace tormel::runtime
