/*
 * Gives each volume test a store, a node and a manager of its own, all kept beneath one temporary
 * directory. A test puts files into the pool directories and definitions into the store, calls the
 * manager, and reads back the listing, the files and the audit trail through the helpers here. The
 * manager takes the node and the definitions from the store, so a change to `node` counts only
 * after another PutNode. Tests that need the driver double register it themselves, and the
 * fixture's destructor empties that registry again.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/runtime/manager.h"
#include "internal/store/open.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/domain/fixtures.h"
#include "pkg/domain/problems.h"
#include "pkg/extension/registry.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

// A manager over a real database, with two directory pools and an iSCSI pool, for the tests of the
// volume operations.
namespace tormel::runtime {

inline constexpr char kActor[] = "ann";
inline constexpr uint64_t kMiB = 1024 * 1024;

// Lets calls with different result types share one signature, such as the std::function<Status()>
// in a table of cases. An error passes through and a value is dropped.
template <class T>
Status WithoutValue(const Result<T>& result) {
  if (!result.ok()) return result.error();
  return {};
}

// A stand-in for a storage back end that some build might register.
class TestDriver final : public extension::PoolDriver {
 public:
  domain::StoragePoolKind Kind() const override { return domain::StoragePoolKind("test"); }
  domain::PoolKindRules Rules() const override {
    return {.Creates = {domain::kVolumeFBA, domain::kVolumeRaw}};
  }
  std::string Capability() const override { return "storage:test"; }
  bool Available(const Context&) override { return true; }

  Result<std::vector<domain::Volume>> Volumes(const Context&, const domain::StoragePool&) override {
    if (failing) return Error("the back end is down");
    return volumes;
  }
  Result<domain::Volume> CreateVolume(const Context&, const domain::StoragePool&,
                                      std::string_view name, const domain::VolumeFormat& format,
                                      uint64_t bytes) override {
    // The name is checked before `failing`, so a taken name is reported as taken even while the
    // back end is down.
    for (const domain::Volume& volume : volumes) {
      if (volume.Name == name) return Errorf("{}: {}", extension::ErrDriverVolumeExists, name);
    }
    if (failing) return Error("the back end is down");
    // No pool of the fixture has this pool name, so a test that sees the right one knows that the
    // manager filled it in.
    volumes.push_back(
        {.Pool = "ignored", .Name = std::string(name), .Bytes = bytes, .Format = format});
    return volumes.back();
  }
  Status ResizeVolume(const Context&, const domain::StoragePool&, std::string_view name,
                      uint64_t bytes) override {
    // The call is only recorded: `volumes` keeps the old size, and a later listing still shows it.
    calls.push_back(fmt::format("resize {} {}", name, bytes));
    return {};
  }
  Status DeleteVolume(const Context&, const domain::StoragePool&, std::string_view name) override {
    // As with a resize, the entry stays in `volumes` after the call.
    calls.push_back(fmt::format("delete {}", name));
    return {};
  }
  Result<std::vector<std::string>> Drive(const domain::StoragePool&, std::string_view) override {
    return std::vector<std::string>{};
  }

  std::vector<domain::Volume> volumes;
  std::vector<std::string> calls;
  // Makes listing and creating fail; resizing and deleting do not look at it.
  bool failing = false;
};

class VolumesTest : public ::testing::Test {
 protected:
  VolumesTest() {
    // These follow the pool "default" that ValidNode brings, so index 0 is default, 1 is second
    // and 2 is san. Tests that index StoragePools rely on this order.
    node.StoragePools.push_back({.ID = "pool-0000000000000002",
                                 .Name = "second",
                                 .Kind = domain::kPoolDir,
                                 .Path = dir.Path("second")});
    node.StoragePools.push_back({.ID = "pool-0000000000000003",
                                 .Name = "san",
                                 .Kind = domain::kPoolISCSI,
                                 .Portal = "127.0.0.1",
                                 .Target = "iqn.2026-01.example:disks"});
    test::Must(MakeDirs(dir.Path("pool")));
    test::Must(MakeDirs(dir.Path("second")));
    test::Must(stores.nodes.PutNode(ctx, node));
    manager = test::Must(NewManager(stores, config));
  }
  // A driver registered by one test would otherwise still be found by the next test in the same
  // process.
  ~VolumesTest() override { extension::Reset(); }

  std::string Pool(std::string_view name) const { return JoinPath(dir.Path("pool"), name); }
  // A sparse file of `bytes` zeros.
  std::string Sparse(std::string_view name, uint64_t bytes) const {
    const std::string path = Pool(name);
    // Creates the file, or empties an old one, because truncate needs a file that exists.
    // Extending it then writes no data, which keeps it sparse.
    test::Must(WriteFile(path, ""));
    EXPECT_EQ(truncate(path.c_str(), off_t(bytes)), 0);
    return path;
  }
  static uint64_t SizeOf(const std::string& path) {
    return uint64_t(test::Must(StatFile(path)).st_size);
  }

  // Stores a definition with one device on `pool`/`volume`, and its runtime record if given.
  domain::ExecutionSpace Define(const std::string& name, uint16_t number, const std::string& volume,
                                std::optional<domain::Runtime> record = std::nullopt) {
    domain::ExecutionSpace space = test::ValidS390XSpace();
    space.ID = "part-" + name;
    space.Name = name;
    space.ExecutionSpaceID = number;
    space.Devices[0].Volume = volume;
    test::Must(stores.definitions.PutExecutionSpace(ctx, space));
    if (record) {
      // In a runtime record this field holds the definition's text ID, such as "part-idle"; in the
      // definition the field of the same name holds the number.
      record->ExecutionSpaceID = space.ID;
      test::Must(stores.runtimes.PutRuntime(ctx, *record));
    }
    return space;
  }
  // A System/370 definition whose writable compressed volume takes its writes in an overlay.
  void DefineS370(const std::string& name, uint16_t number, const std::string& volume,
                  const domain::Runtime& record) {
    domain::ExecutionSpace space = test::ValidS370Space();
    space.ID = "part-" + name;
    space.Name = name;
    // The number becomes part of the overlay's name: 7 with the volume mvs.cckd gives
    // mvs.cckd.es7.qcow2.
    space.ExecutionSpaceID = number;
    space.Devices[0].Volume = volume;
    space.Devices[0].Format = domain::kFormatCCKD;
    test::Must(stores.definitions.PutExecutionSpace(ctx, space));
    // Copied because the caller's record is const: tests pass the shared `running` and `stopped`.
    domain::Runtime row = record;
    row.ExecutionSpaceID = space.ID;
    test::Must(stores.runtimes.PutRuntime(ctx, row));
  }

  // "<action> <outcome>: <detail>" of the Node's audit records, oldest first.
  std::vector<std::string> Trail() {
    std::vector<std::string> trail;
    for (const store::AuditEvent& event : test::Must(stores.audit.ListAudit(ctx, node.ID, 0))) {
      EXPECT_EQ(event.SubjectKind, "node");
      EXPECT_EQ(event.Actor, kActor);
      // ListAudit answers with the newest event first; putting each one at the front turns the
      // order round.
      trail.insert(trail.begin(),
                   fmt::format("{} {}: {}", event.Action, event.Outcome, event.Detail));
    }
    return trail;
  }

  // A refusal: `failure` is of `error_class` (a validation error where that is null) and says
  // `message`; the trail, `audited` entries long before, gained `audit` or, without one, nothing.
  void ExpectRefusal(const Error& failure, const ErrorClass* error_class, std::string_view message,
                     size_t audited, const std::string& audit) {
    if (error_class) {
      EXPECT_TRUE(failure.Is(*error_class)) << failure;
    } else {
      EXPECT_NE(failure.As<domain::ValidationError>(), nullptr) << failure;
    }
    EXPECT_THAT(failure.message(), ::testing::HasSubstr(std::string(message)));
    const std::vector<std::string> trail = Trail();
    if (audit.empty()) {
      EXPECT_EQ(trail.size(), audited);
    } else {
      // Fatal, because back() needs an entry to return. It leaves only this function, so a caller
      // wraps the call in ASSERT_NO_FATAL_FAILURE to stop as well.
      ASSERT_EQ(trail.size(), audited + 1);
      EXPECT_EQ(trail.back(), audit);
    }
  }

  // Keeps the manager's order, so that tests can check the sorting too. An empty pool name lists
  // all pools.
  std::vector<std::string> Listed(const std::string& pool = "") {
    std::vector<std::string> names;
    for (const domain::Volume& volume : test::Must(manager->ListVolumes(ctx, node.ID, pool))) {
      names.push_back(volume.Pool + "/" + volume.Name);
    }
    return names;
  }
  // Looks only in the pool "default". A missing name is a non-fatal failure and yields an empty
  // volume, so the checks that follow still run.
  domain::Volume ListedVolume(const std::string& name) {
    for (const domain::Volume& volume : test::Must(manager->ListVolumes(ctx, node.ID, "default"))) {
      if (volume.Name == name) return volume;
    }
    ADD_FAILURE() << name << " is not listed";
    return {};
  }

  const Context ctx;
  // The order of these members matters: the directory must exist before the database file is
  // opened in it, the stores are built over the database, and the manager is destroyed before all
  // of them.
  test::TempDir dir;
  std::unique_ptr<store::Database> database = test::Must(store::Open(ctx, dir.Path("state.db")));
  Stores stores = Stores::Over(*database);
  domain::Node node = test::ValidNode(dir.Path("pool"));
  Config config{.StateDir = dir.Path("state"), .Binary = "/usr/bin/tormel-system-s390x"};
  std::unique_ptr<Manager> manager;

  // Active by its PID as well as by its state. The PID is just a stored number; the fixture starts
  // no process.
  const domain::Runtime running{.PID = 4242, .Observed = domain::kObservedRunning};
  const domain::Runtime stopped{.PID = 0, .Observed = domain::kObservedInactive};
};

}  // namespace tormel::runtime
