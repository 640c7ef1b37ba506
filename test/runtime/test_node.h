#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/runtime/manager.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {

// A local Node in a temporary directory: a real database, a manager and the real engines. The
// engines that are left when it goes are killed.
// A blank ECKD volume of that many cylinders, which the engine gives a header when it opens it.
std::string BlankEckdVolume(uint32_t cylinders);

class TestNode {
 public:
  static inline const std::string kActor = "ann";

  TestNode();
  ~TestNode();

  // Replaces the manager by a new one with the current `config` and `options`, as a restart of the
  // daemon would.
  void Restart();

  // Stores a small z/Architecture definition whose ID is its name, and makes its volume.
  domain::ExecutionSpace Define(const std::string& name);
  void Put(const domain::ExecutionSpace& space) {
    test::Must(stores.definitions.PutExecutionSpace(ctx, space));
  }
  domain::Runtime Activate(const std::string& id) {
    return test::Must(manager->Activate(ctx, kActor, id));
  }

  // Puts a bash script in the place of each engine; $engine is the real one.
  void ScriptEngine(const std::string& script);
  // Runs SQL behind the store's back.
  void RunSQL(const std::string& script);

  domain::ExecutionSpace Definition(const std::string& id) {
    return test::Must(stores.definitions.GetExecutionSpace(ctx, id));
  }
  domain::Runtime Record(const std::string& id) {
    return test::Must(stores.runtimes.GetRuntime(ctx, id));
  }
  // The claim's token; empty without a claim.
  std::string Claim(const std::string& id) {
    return test::Must(stores.claims.ListActivations(ctx))[id];
  }
  // "<action> <outcome>: <detail>" for each audit record of the subject, oldest first.
  std::vector<std::string> AuditTrail(const std::string& id);

  static bool Alive(const domain::Runtime& record);

  const Context ctx;
  test::TempDir dir;
  test::CapturedLog log;
  std::unique_ptr<store::Database> database;
  Stores stores;
  domain::Node node;
  Config config;
  ManagerOptions options;
  std::unique_ptr<Manager> manager;

 private:
  uint16_t last_number_ = 0;
};

}  // namespace tormel::runtime
