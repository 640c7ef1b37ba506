/*
 * Runs one Node's internal network against a switch process and checks how the manager starts,
 * adopts and stops it. The constructor attaches both Execution Spaces to the network, Start has
 * the manager launch the switch, and Row reads back the PID and start ticks that identify the
 * process from then on. To watch a frame cross, the ports must be bound with BindPorts and the
 * switch running before ExpectFramePasses sends from one and reads from the other. The stored row,
 * the files in the network's directory, the audit trail and /proc are the evidence the tests
 * compare.
 */
#include <sys/socket.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "internal/runtime/process_identity.h"
#include "pkg/base/file.h"
#include "pkg/base/unix_socket.h"
#include "test/runtime/suite.h"
#include "test/support/programs.h"

namespace tormel::runtime {
namespace {

// The text comes back raw: cmdline and environ keep the NUL byte that ends each entry, so
// comparisons have to include it.
std::string ProcFile(int64_t pid, std::string_view name) {
  return Must(ReadFile(fmt::format("/proc/{}/{}", pid, name)));
}

// Processes whose command line holds `word`, whoever started them.
std::vector<int64_t> ProcessesWith(const std::string& word) {
  std::vector<int64_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries such as "self" or "meminfo" do not parse as a number and are passed over. A process
    // may also end between the listing and the read, so a failed read skips the entry and does not
    // fail the test.
    const std::optional<int64_t> pid = ParseInt<int64_t>(entry.path().filename().string());
    const Result<std::string> cmdline = ReadFile(entry.path().string() + "/cmdline");
    if (pid && cmdline.ok() && cmdline->find(word) != std::string::npos) found.push_back(*pid);
  }
  return found;
}

// Whether a live socket is bound at `path`: a stale socket file refuses the connection.
bool SomeoneListensAt(const std::string& path) {
  const Result<UnixAddress> to = UnixAddress::Of(path);
  // Connecting a datagram socket only sets its peer, so the probe delivers nothing to the
  // listener. The type has to match the SOCK_DGRAM ports, because a connect to a socket of another
  // type fails even when it is live.
  UniqueFd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return to.ok() && probe.valid() && connect(probe.get(), to->get(), to->length) == 0;
}

// The local Node's internal network "lab" with the real switch program; "es" and "es2" are
// attached to it. Where no guest sends frames, tests stand in for the engines at the ports.
class InternalNetworks : public NodeTest {
 protected:
  // The member `second` has its initializer run before this body, so "es2" is already defined when
  // it is attached. The switch program is set before Restart, the same order StandInSwitch keeps.
  InternalNetworks() {
    config.NetSwitchBinary = test::BuiltProgram("tormel-netswitch");
    Restart();
    Attach(space);
    Attach(second);
  }
  ~InternalNetworks() override {
    // Whatever a test leaves running; one already gone is no error.
    if (const auto row = Row(); row.ok()) {
      // The start ticks go along with the PID, so that a process which has since reused the number
      // is not mistaken for the switch.
      const Status ended = Signal(row->PID, row->StartTicks, SIGKILL);
    }
  }

  // Changes the caller's object as well as the stored definition, so `space` and `second` stay in
  // step with the store. The definition must already have a first network.
  void Attach(domain::ExecutionSpace& definition) {
    definition.Networks[0].Scope = domain::kScopeInternal;
    definition.Networks[0].Network = "lab";
    Put(definition);
  }

  // The Result is handed back unopened because several tests expect ErrNotFound here, which is how
  // a network without a recorded switch reads.
  Result<store::InternalNetworkRuntime> Row() {
    return stores.network_runtimes.GetInternalNetworkRuntime(ctx, node.ID, "lab");
  }
  Status Start() { return manager->StartInternalNetwork(ctx, kActor, node.ID, "lab"); }
  std::string Dir() const { return manager->layout().InternalNetworkDir("lab"); }
  std::string Port(const std::string& id) const { return manager->layout().PortSocket("lab", id); }
  // The text is compared byte for byte with both the ports file and the switch's argument, so the
  // key order, the missing spaces and "es" before "es2" all matter.
  std::string PortList() const {
    return fmt::format(R"([{{"execution_space_id":"es","addr":"{}"}},)"
                       R"({{"execution_space_id":"es2","addr":"{}"}}])",
                       Port("es"), Port("es2"));
  }
  // A switch program of our own.
  void StandInSwitch(std::string_view script) {
    config.NetSwitchBinary = dir.Write("switch", fmt::format("#!/bin/bash\n{}\n", script), 0700);
    Restart();
  }

  // Binds the port sockets in the network's directory, as the engines do; a socket an engine holds
  // there is taken over.
  std::vector<UniqueFd> BindPorts() {
    // A test may bind ports before the first start, when the directory need not exist yet.
    Must(MakeDirs(Dir(), 0700));
    std::vector<UniqueFd> ports;
    for (const char* id : {"es", "es2"}) {
      // Binding to a path that already exists fails, even if nobody listens there any more, so the
      // file goes first.
      Must(RemoveFile(Port(id)));
      // Index 0 is "es" and index 1 is "es2", which ExpectFramePasses relies on. The caller must
      // keep the vector alive, since destroying it closes the sockets.
      ports.push_back(Must(BindUnix(Port(id), SOCK_DGRAM)));
    }
    return ports;
  }
  // A broadcast frame from the first port reaches the second through the switch.
  void ExpectFramePasses(const std::vector<UniqueFd>& ports) {
    std::string frame(60, '\0');
    // The explicit length of 14 is needed because the literal contains zero bytes, at which a
    // plain C string would end. "hello" then fills bytes 14 to 18, and the remaining 41 of the 60
    // bytes stay zero.
    frame.replace(0, 14, "\xff\xff\xff\xff\xff\xff\x02\x00\x00\x00\x00\x01\x88\xb5", 14);
    frame.replace(14, 5, "hello");
    const UnixAddress to = Must(UnixAddress::Of(manager->layout().SwitchSocket("lab")));
    ASSERT_EQ(sendto(ports[0].get(), frame.data(), frame.size(), 0, to.get(), to.length),
              static_cast<ssize_t>(frame.size()));
    std::string received(2048, '\0');
    // The buffer is larger than the frame and is cut to the number of bytes read, so the
    // comparison also catches a frame that arrives padded or shortened.
    received.resize(Must(ReadSome(Patiently(), ports[1].get(), received)));
    EXPECT_EQ(received, frame);
  }

  domain::ExecutionSpace second = Define("es2");
};

TEST_F(InternalNetworks, AStartRecordsTheSwitchAndGivesItThePortList) {
  ASSERT_OK(Start());
  const store::InternalNetworkRuntime row = Must(Row());
  EXPECT_TRUE(Must(Owned(row.PID, row.StartTicks)));
  EXPECT_EQ(Must(ReadFile(Dir() + "/ports.json")), PortList());
  const std::vector<std::string> arguments = {
      config.NetSwitchBinary, "-socket",     manager->layout().SwitchSocket("lab"),
      "-mtu",                 "1500",        "-ports",
      PortList(),             "-ports-file", Dir() + "/ports.json"};
  // Join puts a NUL between the arguments and the last one is appended, as /proc ends every
  // argument with one. The separator needs its length of 1, or the view would be empty.
  EXPECT_EQ(ProcFile(row.PID, "cmdline"), Join(arguments, std::string_view("\0", 1)) + '\0');
  // Seven bytes are the six of LANG=C and the closing NUL, so equality proves that the switch
  // inherits no other variable.
  EXPECT_EQ(ProcFile(row.PID, "environ"), std::string("LANG=C\0", 7));
  EXPECT_EQ(std::filesystem::read_symlink(fmt::format("/proc/{}/cwd", row.PID)), Dir());
  EXPECT_EQ(Must(StatFile(Dir())).st_mode & 0777, 0700u);
  EXPECT_EQ(Must(StatFile(Dir() + "/ports.json")).st_mode & 0777, 0600u);

  ASSERT_OK(Start());
  EXPECT_EQ(Must(Row()).PID, row.PID) << "a running switch is left alone";
  const InternalNetworkStatus status = Must(manager->QueryInternalNetwork(ctx, node.ID, "lab"));
  EXPECT_TRUE(status.Running);
  EXPECT_EQ(status.PID, row.PID);
  EXPECT_EQ(status.MTU, 1500);
  ASSERT_EQ(status.Attached.size(), 2u);
  // The port is listed because the definition attaches it, but no engine has been activated.
  EXPECT_FALSE(status.Attached[0].Active);

  ASSERT_OK(manager->StopInternalNetwork(ctx, kActor, node.ID, "lab"));
  EXPECT_FALSE(Must(Owned(row.PID, row.StartTicks)));
  EXPECT_THAT(Row(), FailsAs(store::ErrNotFound));
  // Stopping a network that has no row succeeds, and the trail below shows that neither this nor
  // the repeated start added an entry.
  ASSERT_OK(manager->StopInternalNetwork(ctx, kActor, node.ID, "lab"));
  EXPECT_THAT(AuditTrail("lab"), ElementsAre("internal-network-start success: 2 port(s), MTU 1500",
                                             "internal-network-stop success: "));
  EXPECT_THAT(manager->StartInternalNetwork(ctx, kActor, node.ID, "lob"),
              FailsWith(R"(not found: no internal network named "lob" in this TORMEL Node)"));
}

TEST_F(InternalNetworks, ASwitchThatNeverBindsIsKilledEvenWithAStaleSocketThere) {
  StandInSwitch("exec sleep 600");
  // The second round leaves a socket file that nobody serves. A start that waited only for the
  // path to exist would wrongly succeed there.
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "with a stale socket" : "without");
    if (stale) {
      Must(MakeDirs(Dir(), 0700));
      Must(BindUnix(manager->layout().SwitchSocket("lab"), SOCK_DGRAM));  // Closed at once.
    }
    EXPECT_THAT(Start(), FailsWith("the internal network switch did not create its socket; see " +
                                   Dir() + "/switch.log"));
    EXPECT_THAT(Row(), FailsAs(store::ErrNotFound));
    EXPECT_TRUE(Eventually([&] { return ProcessesWith(config.NetSwitchBinary).empty(); }));
  }
  // Neither failed start is audited under the network's name.
  EXPECT_THAT(AuditTrail("lab"), IsEmpty());
}

TEST_F(InternalNetworks, ASwitchThatEndsAtStartNamesItsLog) {
  // 100 lies below the lower limit of 1280, so the switch itself refuses to run. The Node is
  // stored again because the start is given only its ID.
  for (domain::InternalNetwork& network : node.InternalNetworks) network.MTU = 100;
  Must(stores.nodes.PutNode(ctx, node));
  const Status started = Start();
  // Which message appears depends on how soon the end of the process is noticed, so both are
  // accepted.
  EXPECT_THAT(started, FailsWith(::testing::AnyOf(
                           "the internal network switch exited immediately; see " + Dir() + "/switch.log",
                           "the internal network switch exited during startup; see " + Dir() + "/switch.log")));
  EXPECT_THAT(Must(ReadFile(Dir() + "/switch.log")),
              HasSubstr("MTU 100 is outside the supported range 1280-9000"));
  EXPECT_THAT(Row(), FailsAs(store::ErrNotFound));
}

// A killed switch leaves its socket file behind: the next start has to wait for its successor's.
TEST_F(InternalNetworks, AStartAfterAKilledSwitchWaitsForTheNewSocket) {
  const std::vector<UniqueFd> ports = BindPorts();
  ASSERT_OK(Start());
  const store::InternalNetworkRuntime killed = Must(Row());
  ASSERT_OK(Signal(killed.PID, killed.StartTicks, SIGKILL));
  ASSERT_OK(WaitUntilGone(Patiently(), killed.PID, killed.StartTicks));
  // SIGKILL gives the switch no chance to remove its socket, and the rest of the test depends on
  // that leftover file.
  ASSERT_TRUE(std::filesystem::exists(manager->layout().SwitchSocket("lab")));

  ASSERT_OK(Start());
  EXPECT_NE(Must(Row()).PID, killed.PID);
  // The frame is sent as soon as Start returns. Had the old file satisfied the wait, the send
  // could be refused because the new switch had not bound yet.
  ExpectFramePasses(ports);
}

TEST_F(InternalNetworks, ActivationsShareOneSwitchThatALaterDaemonAdopts) {
  // Both activations need the same switch and may reach its start together. The single start entry
  // in the trail shows that one of them used the other's process.
  std::thread rival([&] { EXPECT_OK(manager->Activate(ctx, kActor, "es2")); });
  Activate("es");
  rival.join();
  const store::InternalNetworkRuntime row = Must(Row());
  EXPECT_EQ(Must(ReadFile(Dir() + "/ports.json")), PortList());
  EXPECT_THAT(AuditTrail("lab"), ElementsAre(StartsWith("internal-network-start success")));
  for (const char* id : {"es", "es2"}) {
    EXPECT_TRUE(SomeoneListensAt(Port(id))) << "the engine of " << id << " binds its port";
  }
  // Idle guests send nothing, so the test takes the ports over to watch a frame cross.
  ExpectFramePasses(BindPorts());

  Restart();
  // The same PID and a trail still one entry long show that the running switch was adopted and not
  // started again.
  ASSERT_OK(manager->ReconcileInternalNetworks(ctx, "tormeld"));
  EXPECT_EQ(Must(Row()).PID, row.PID);
  EXPECT_EQ(AuditTrail("lab").size(), 1u);
  // The sockets the test bound at the ports closed with the statement that used them, so this does
  // not depend on them.
  EXPECT_TRUE(Must(manager->QueryInternalNetwork(ctx, node.ID, "lab")).Attached[0].Active);
}

TEST_F(InternalNetworks, AProcessThatTookARecordedPidIsNeverSignalled) {
  test::Background stranger(test::ToolCommand({"sleep", "600"}));
  const ProcStat stat = Must(ReadProc(stranger.pid()));
  // The PID is right but the start ticks are one too high, which is how a row looks once its
  // process has ended and another has received the number.
  Must(stores.network_runtimes.PutInternalNetworkRuntime(ctx, node.ID, "lab", stranger.pid(),
                                                         stat.StartTicks + 1));
  EXPECT_FALSE(Must(manager->InternalNetworkLive(ctx, node.ID, "lab")).Live);
  ASSERT_OK(manager->StopInternalNetwork(ctx, kActor, node.ID, "lab"));
  EXPECT_THAT(Row(), FailsAs(store::ErrNotFound));

  // The stop above deleted the row, so the mismatch is stored again to try the path that starts a
  // switch.
  Must(stores.network_runtimes.PutInternalNetworkRuntime(ctx, node.ID, "lab", stranger.pid(),
                                                         stat.StartTicks + 1));
  ASSERT_OK(manager->EnsureInternalNetworks(ctx, kActor, space));
  EXPECT_NE(Must(Row()).PID, stranger.pid());
  // Checked with the true start ticks, this shows that neither the stop nor the new start touched
  // the stranger.
  EXPECT_TRUE(Must(Owned(stranger.pid(), stat.StartTicks)));
}

}  // namespace
}  // namespace tormel::runtime
