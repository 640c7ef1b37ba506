/*
 * Checks the summary of a Node: its state, the sums of capacity and use, the notices about its
 * Execution Spaces, and the figures for its pools and networks. Most tests arrange stored
 * definitions, files or engines, call Query once or twice and compare notices as "kind: message"
 * text. Notices come in two lists, warnings and blockers, and the same fault can land in either
 * depending on whether the space is desired active. The last test measures pools directly, in a
 * child process with a small file system of its own.
 */
#include "internal/runtime/overview.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "internal/qmp/scripted_server.h"
#include "pkg/base/json.h"
#include "pkg/domain/fixtures.h"
#include "test/engine/guest_programs.h"
#include "pkg/base/json_form.h"
#include "test/runtime/suite.h"

namespace tormel::runtime {
namespace {

// A Node that starts with no Execution Space at all.
struct OverviewNode : TestNode {
  Overview Query() { return Must(manager->QueryOverview(ctx, node.ID)); }

  std::vector<std::string> Messages(const std::vector<Notice>& notices) {
    std::vector<std::string> messages;
    // Joined into one string so that a whole list is compared in one step, with its order and
    // length.
    for (const Notice& notice : notices) messages.push_back(notice.Kind + ": " + notice.Message);
    return messages;
  }

  // The result refers into the overview that was passed in, so that has to outlive it; a temporary
  // will not do.
  const StorageSummary& Pool(const Overview& overview, const std::string& name) {
    for (const StorageSummary& summary : overview.Storage) {
      if (summary.Name == name) return summary;
    }
    ADD_FAILURE() << "no pool " << name;
    // Gives a failed lookup something to return. With an empty list at throws, where plain
    // indexing would read outside it.
    return overview.Storage.at(0);
  }

  const NetworkSummary& Network(const Overview& overview, const std::string& name) {
    for (const NetworkSummary& summary : overview.Network) {
      if (summary.Name == name) return summary;
    }
    ADD_FAILURE() << "no network " << name;
    return overview.Network.at(0);
  }

  // For tests that change the Node itself: the change is stored, and the manager then starts again
  // over it.
  void PutNode() {
    Must(stores.nodes.PutNode(ctx, node));
    Restart();
  }
};

class NodeOverview : public ::testing::Test, public OverviewNode {};

TEST_F(NodeOverview, EmptyNodeIsDefinedWithNoNotices) {
  // The pool counts as reachable only when its directory can be read, so an empty one is made.
  ASSERT_EQ(mkdir(dir.Path("pool").c_str(), 0700), 0);
  const Overview overview = Query();
  EXPECT_EQ(overview.Node.State, domain::kNodeDefined);
  const std::string text = json::Encode(overview);
  // Empty counts and notices have to appear as {} and [], so a client never meets null or a
  // missing key. The capacity is 16 GiB: 16 x 1073741824 = 17179869184.
  EXPECT_THAT(text, HasSubstr(R"("configured":{"vcpu":8,"memory_bytes":17179869184},)"
                              R"("allocated":{"vcpu":0,"memory_bytes":0},)"
                              R"("running":{"vcpu":0,"memory_bytes":0},)"
                              R"("execution_space_counts":{},"health_counts":{},)"
                              R"("total_execution_spaces":0,"warnings":[],"blockers":[],)"));
  ASSERT_EQ(overview.Storage.size(), 1u);
  EXPECT_EQ(overview.Storage[0].Name, "default");
  EXPECT_TRUE(overview.Storage[0].Reachable);
  EXPECT_EQ(overview.Storage[0].UsedBy, 0);
  ASSERT_EQ(overview.Network.size(), 3u);
  EXPECT_EQ(Network(overview, "lab").Kind, "tormel-internal");
  EXPECT_EQ(Network(overview, "lab").Scope, "internal");
  EXPECT_TRUE(Network(overview, "lab").Operational);  // idle
  EXPECT_EQ(Network(overview, "nat").Kind, "user");
  for (const NetworkSummary& summary : overview.Network) EXPECT_EQ(summary.Attachments, 0);
}

TEST_F(NodeOverview, StatesHealthAndNotices) {
  struct Case {
    std::string name;
    // Works on a fresh Node for each case, so engines and definitions of one case do not show up
    // in the next.
    std::function<void(OverviewNode&)> arrange;
    domain::NodeState state;
    std::vector<std::string> warnings;
    std::vector<std::string> blockers;
  };
  const std::vector<Case> cases = {
      {"desired active, not started",
       [](OverviewNode& t) {
         domain::ExecutionSpace space = t.Define("es");
         // The space is wanted but was never started, which makes the Node partial and gives a
         // warning, not a blocker.
         space.DesiredState = domain::kDesiredActive;
         t.Put(space);
       },
       domain::kNodePartial,
       {"execution-space-not-running: should be active but is inactive"},
       {}},
      {"failed without a last error, beside one that runs",
       [](OverviewNode& t) {
         // This space runs without trouble, which shows that one failed space is enough to degrade
         // the Node.
         t.Define("es");
         t.Activate("es");
         // With nothing to load, the guest ends in a disabled wait.
         domain::ExecutionSpace stuck = ValidS370Space();
         // The fixture brings its own ID and name; both are changed so that the notice and the
         // record belong to es2.
         stuck.ID = stuck.Name = "es2";
         stuck.SystemLoad = {};
         t.dir.Write("pool/mvsres.ckd", IplVolume("stop 0xfff"));
         t.Put(stuck);
         t.Activate("es2");
         ASSERT_OK(t.manager->SystemLoad(t.ctx, TestNode::kActor, "es2"));
         // The guest reaches the failed state some time after the load returns, so the state is
         // polled.
         ASSERT_TRUE(Eventually([&] {
           return Must(t.manager->Query(t.ctx, "es2")).Runtime.Observed == domain::kObservedFailed;
         }));
         // With no stored error to quote, the notice has to fall back on its general text.
         ASSERT_EQ(t.Record("es2").LastError, "");
       },
       domain::kNodeDegraded,
       {},
       {"execution-space-failed: the Execution Space failed"}},
      {"a device in a pool the Node lacks, desired inactive",
       [](OverviewNode& t) {
         domain::ExecutionSpace space = t.Define("es");
         // A copy of a sound device with its own ID, device number and no place in the boot order,
         // so that the unknown pool is the only thing amiss.
         space.Devices.push_back(space.Devices[0]);
         space.Devices[1].ID = "dasd1";
         space.Devices[1].DevNo = "fe.0.0101";
         space.Devices[1].BootIndex = 0;
         space.Devices[1].Pool = "elsewhere";
         t.Put(space);
       },
       domain::kNodeDefined,
       {R"(storage-missing: device fe.0.0101 names storage pool "elsewhere", which the Node does not have)"},
       {}},
      {"a missing volume and an unknown network, desired active",
       [](OverviewNode& t) {
         domain::ExecutionSpace space = t.Define("es");
         // Being desired active is what turns the missing volume into a blocker; in the case
         // above, with the space desired inactive, missing storage is only a warning.
         space.DesiredState = domain::kDesiredActive;
         space.Networks[0].Network = "nowhere";
         t.Put(space);
         // Removed after Define and Put, so the definition stays stored while its volume is gone.
         std::filesystem::remove(t.dir.Path("pool/es.ckd"));
       },
       domain::kNodePartial,
       {"execution-space-not-running: should be active but is inactive"},
       {"storage-missing: device fe.0.0100: volume default/es.ckd is missing",
        R"(network-attachment-broken: adapter fe.0.0600 is attached to network "nowhere", which the Node does not have)"}},
      {"memory and processors beyond the configured capacity",
       [](OverviewNode& t) {
         t.node.TotalMemoryBytes = 2 * domain::kGiB;
         t.node.TotalVCPUCapacity = 1;
         // The smaller capacity is stored before the space is defined against it.
         t.PutNode();
         domain::ExecutionSpace space = t.Define("es");
         space.DesiredState = domain::kDesiredActive;
         // The initial size would just fit into 2 GiB. The notice shows that the maximum is what
         // counts: 3 GiB is 3072 MiB against 2048.
         space.MemoryInitialBytes = 2 * domain::kGiB;
         space.MemoryMaximumBytes = 3 * domain::kGiB;
         t.Put(space);
       },
       domain::kNodePartial,
       {"execution-space-not-running: should be active but is inactive",
        "vcpu-overcommitted: execution spaces desired active claim 2 vCPU against a configured "
        "capacity of 1",
        "memory-overcommitted: execution spaces desired active claim 3072 MiB against a "
        "configured capacity of 2048 MiB"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverviewNode t;
    c.arrange(t);
    const Overview overview = t.Query();
    EXPECT_EQ(overview.Node.State, c.state);
    EXPECT_EQ(t.Messages(overview.Warnings), c.warnings);
    EXPECT_EQ(t.Messages(overview.Blockers), c.blockers);
  }
}

TEST_F(NodeOverview, UnexpectedlyRunningCountsAsRunningNotAllocated) {
  Define("es");
  Activate("es");
  // Read back after the activation, so that Put does not undo anything the activation stored in
  // the definition.
  domain::ExecutionSpace space = Definition("es");
  space.DesiredState = domain::kDesiredInactive;
  Put(space);
  const Overview overview = Query();
  ASSERT_EQ(overview.Warnings.size(), 1u);
  EXPECT_EQ(overview.Warnings[0].Kind, "execution-space-unexpectedly-running");
  EXPECT_EQ(overview.Warnings[0].Subject, "es");
  EXPECT_EQ(overview.Warnings[0].SubjectName, "es");
  // The observed state is taken from the record and not fixed here, because it may be more than
  // one value for an engine that is up.
  const std::string observed = Record("es").Observed.str();
  EXPECT_EQ(overview.Warnings[0].Message, "is " + observed + " but is not desired active");
  EXPECT_EQ(overview.Running.VCPU, 2);
  EXPECT_EQ(overview.Running.MemoryBytes, 256 * domain::kMiB);
  // Allocated sums up the spaces that are desired active, Running those with an engine. This one
  // therefore counts 2 vCPU and 256 MiB in the second sum only.
  EXPECT_EQ(overview.Allocated.VCPU, 0);
  EXPECT_EQ(overview.HealthCounts.at("attention"), 1);
  EXPECT_EQ(overview.ExecutionSpaceCounts.at(observed), 1);
  // An engine that runs against the wish does not change the Node's state; only the warning and
  // the health count tell of it.
  EXPECT_EQ(overview.Node.State, domain::kNodeDefined);
}

TEST_F(NodeOverview, AnEngineThatNeverAnswersItsMonitorBlocks) {
  Define("es");
  domain::Runtime record = Activate("es");
  // Short only once the engine is up: a loaded host may take longer over the activation's own
  // commands.
  config.CommandTimeout = 300ms;
  // The shorter timeout takes effect with the new manager, and it bounds how long the query below
  // can hang.
  Restart();
  // The process stays ours, but its monitor takes each command and never answers.
  qmp::ScriptedServer silent(dir.Path("silent.qmp"));
  // The handler neither answers nor refuses, so the command ends by the timeout alone.
  silent.On("qom-list", [](const qmp::ScriptedServer::Call&) {});
  record.QMPSocket = silent.path();
  ASSERT_OK(stores.runtimes.PutRuntime(ctx, record));

  const Overview overview = Query();
  // The text after the colon gives the cause, which this test leaves open.
  EXPECT_THAT(Messages(overview.Blockers),
              ElementsAre(StartsWith(
                  "execution-space-unreachable: the process is running but is not answering: ")));
  // Ends the test when the list is empty, since the failed match above does not and the next line
  // reads element 0.
  ASSERT_FALSE(overview.Blockers.empty());
  EXPECT_EQ(overview.Blockers[0].Subject, "es");
  // Starting, not failed: wanted but not up.
  EXPECT_EQ(overview.Node.State, domain::kNodePartial);
}

TEST_F(NodeOverview, UseCountsAndAnInternalNetworkWithoutItsSwitch) {
  domain::ExecutionSpace space = Define("es");
  space.Devices.push_back(space.Devices[0]);
  space.Devices[1].ID = "dasd1";
  space.Devices[1].DevNo = "fe.0.0101";
  space.Devices[1].BootIndex = 0;
  space.Devices[1].Volume = "second.ckd";
  // Sized by the cylinders of the copied device, so the file fits its definition and raises no
  // notice of its own.
  dir.Write("pool/second.ckd", BlankEckdVolume(space.Devices[1].Cylinders));
  space.Networks[0].Scope = domain::kScopeInternal;
  space.Networks[0].Network = "lab";
  // Copied after scope and network were set, so both interfaces are on lab.
  space.Networks.push_back(space.Networks[0]);
  space.Networks[1].ID = "osa1";
  // An osa adapter takes three device numbers, here 0600 to 0602, so the second one starts well
  // clear of them.
  space.Networks[1].DevNo = "fe.0.0610";
  Put(space);

  // Nothing runs yet: the network is idle and warns of nothing.
  Overview overview = Query();
  // A pool counts the spaces that use it, so two devices of one space make 1. A network counts
  // interfaces, which makes 2.
  EXPECT_EQ(Pool(overview, "default").UsedBy, 1);
  EXPECT_EQ(Network(overview, "lab").Attachments, 2);
  EXPECT_TRUE(Network(overview, "lab").Operational);
  EXPECT_THAT(overview.Warnings, IsEmpty());

  Activate("es");
  overview = Query();
  // The definitions are unchanged. A running space on a network without its switch is what ends
  // the idle state.
  EXPECT_FALSE(Network(overview, "lab").Operational);
  EXPECT_EQ(Messages(overview.Warnings),
            std::vector<std::string>{
                R"(network-not-operational: 2 interface(s) are attached to network "lab", which )"
                "cannot carry traffic: its switch is not running while Execution Spaces are "
                "attached"});
  EXPECT_EQ(overview.Warnings[0].Subject, "lab");
}

TEST_F(NodeOverview, PoolsOfEachKind) {
  // The portal has no port; the path expected below shows 3260, the standard one for iSCSI, added
  // to it.
  node.StoragePools.push_back({.ID = "pool-0000000000000002", .Name = "san",
                               .Kind = domain::kPoolISCSI, .Portal = "127.0.0.1",
                               .Target = "iqn.2026-01.example:disk"});
  // This directory is never created, which is the whole fault of the pool.
  node.StoragePools.push_back({.ID = "pool-0000000000000003", .Name = "gone",
                               .Kind = domain::kPoolDir, .Path = dir.Path("gone")});
  PutNode();
  dir.Write("pool/a.img", std::string(4096, 'x'));
  // Hidden files count as volumes too: 4096 + 100 gives the 4196 bytes expected below.
  dir.Write("pool/.hidden", std::string(100, 'y'));
  // The directory, the symbolic link and the pipe must all be left out, so only the two regular
  // files remain. Following the link would count a.img twice.
  ASSERT_EQ(mkdir(dir.Path("pool/sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("a.img", dir.Path("pool/link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.Path("pool/fifo").c_str(), 0600), 0);

  const Overview overview = Query();
  const StorageSummary& local = Pool(overview, "default");
  EXPECT_TRUE(local.Reachable);
  EXPECT_EQ(local.Volumes, 2);
  EXPECT_EQ(local.ProvisionedBytes, 4196u);
  EXPECT_GT(local.CapacityBytes, 0u);
  struct stat facts {};
  ASSERT_EQ(stat(dir.Path("pool").c_str(), &facts), 0);
  // The file system is named by its device number in decimal, which is the same for all pools that
  // share it.
  EXPECT_EQ(local.Filesystem, std::to_string(facts.st_dev));

  const StorageSummary& san = Pool(overview, "san");
  EXPECT_TRUE(san.Reachable);
  EXPECT_EQ(san.Volumes, 0);
  EXPECT_EQ(san.Path, "iscsi://127.0.0.1:3260/iqn.2026-01.example:disk");
  // There is no local file system behind this pool, so the key is left out altogether.
  EXPECT_EQ(json::Encode(san).find("filesystem"), std::string::npos);

  const StorageSummary& gone = Pool(overview, "gone");
  EXPECT_FALSE(gone.Reachable);
  EXPECT_EQ(gone.Note, "the pool directory cannot be read");
  EXPECT_EQ(gone.Volumes, 0);
}

TEST_F(NodeOverview, AFailingListingMakesThePoolUnreachable) {
  // The lister is reached through a reference that outlives this test, so the old one is kept and
  // put back right after the query, before any check can fail.
  DirectoryLister saved = OverviewDirectoryLister();
  OverviewDirectoryLister() = [](const std::string&) -> Result<std::vector<std::string>> {
    return Errorf("list: permission denied");
  };
  const Overview overview = Query();
  OverviewDirectoryLister() = saved;
  EXPECT_FALSE(Pool(overview, "default").Reachable);
  EXPECT_EQ(Pool(overview, "default").Note, "the pool directory cannot be read");
}

// Runs in a child with a mount namespace of its own, so the tmpfs never shows on the host.
TEST(PoolMeasure, TwoPoolsOnOneSmallFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  const std::string root = dir.Path("fs");
  const std::string out = dir.Path("measured");
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  // The new namespace must not apply to the test process, so a child does the work. It reports by
  // exit code, a different one for each step that fails.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(2);
    // Makes every mount private first. In a shared tree the tmpfs would be passed on to the host's
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(3);
    // Mounted before the pool directories are made, as it would hide what lay beneath it. The
    // fixed size gives an exact capacity to compare.
    if (mount("tmpfs", root.c_str(), "tmpfs", 0, "size=8m") != 0) _exit(4);
    mkdir((root + "/a").c_str(), 0700);
    mkdir((root + "/b").c_str(), 0700);
    // A sparse file of 4 MiB with one written block.
    FILE* sparse = fopen((root + "/a/sparse.img").c_str(), "w");
    // Seeking to 4 MiB and writing one byte gives a length of 4194305, nearly all of it a hole.
    if (!sparse || fseek(sparse, 4 << 20, SEEK_SET) != 0 || fputc('x', sparse) == EOF) _exit(5);
    fclose(sparse);
    StorageSummary a{.Name = "a", .Path = root + "/a"};
    StorageSummary b{.Name = "b", .Path = root + "/b"};
    MeasurePool(a);
    MeasurePool(b);
    // The stat program gives independent figures: all blocks, the blocks free to ordinary users,
    // and the size that both are counted in.
    const std::string command = "stat -f -c '%b %a %S' " + root + "/a";
    FILE* figures = popen(command.c_str(), "r");
    unsigned long long blocks = 0, available = 0, size = 0;
    if (!figures || fscanf(figures, "%llu %llu %llu", &blocks, &available, &size) != 3) _exit(6);
    pclose(figures);
    // The parent does not see the child's memory, so the results go through a file. It lies beside
    // the mount point, because the tmpfs itself is invisible to the parent.
    FILE* result = fopen(out.c_str(), "w");
    fprintf(result, "%s %s %llu %llu %llu %llu %llu %llu %llu\n", a.Filesystem.c_str(),
            b.Filesystem.c_str(), (unsigned long long)a.CapacityBytes,
            (unsigned long long)a.FreeBytes, blocks * size, available * size,
            (unsigned long long)b.CapacityBytes, (unsigned long long)a.ProvisionedBytes,
            (unsigned long long)a.OnDiskBytes);
    fclose(result);
    // Leaves without running destructors. That of TempDir belongs to the parent, which still has
    // to read the file.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The code names the step that failed, for instance 4 for the mount of the tmpfs.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::istringstream in(Must(ReadFile(out)));
  std::string fs_a, fs_b;
  uint64_t capacity = 0, free = 0, stat_capacity = 0, stat_free = 0, capacity_b = 0,
           provisioned = 0, on_disk = 0;
  in >> fs_a >> fs_b >> capacity >> free >> stat_capacity >> stat_free >> capacity_b >>
      provisioned >> on_disk;
  EXPECT_FALSE(fs_a.empty());
  // The same name for both pools is how a reader can tell that their free space is one and the
  // same, and not to be added up.
  EXPECT_EQ(fs_a, fs_b);
  EXPECT_EQ(capacity, 8u << 20);
  EXPECT_EQ(capacity, stat_capacity);
  EXPECT_EQ(free, stat_free);
  EXPECT_EQ(capacity_b, capacity);
  // The provisioned size is the file's length, hole included, whereas the size on disk counts
  // little more than the written block.
  EXPECT_EQ(provisioned, (4u << 20) + 1);
  EXPECT_LT(on_disk, 1u << 20);
}

}  // namespace
}  // namespace tormel::runtime
