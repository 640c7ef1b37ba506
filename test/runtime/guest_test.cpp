// The manager with System/370 guests that really run.

#include <future>

#include "internal/launcher/launch_paths.h"
#include "pkg/domain/fixtures.h"
#include "test/engine/guest_programs.h"
#include "test/runtime/suite.h"

namespace tormel::runtime {
namespace {

class Guest : public NodeTest {
 protected:
  Guest() {
    space = ValidS370Space();
    space.ID = "es";
    space.Devices.push_back(
        {.ID = "prt", .Name = "printer", .Kind = domain::kDeviceS370Printer, .DevNo = "00e"});
    dir.Write("pool/mvsres.ckd", IplVolume("stop 0xfff"));
  }

  // Activates and loads, from its DASD volume, a guest that asks for a name, prints it, waits for
  // one line from the operator, says goodbye and stops.
  domain::Runtime StartGuest() {
    dir.Write("pool/mvsres.ckd", IplVolume(fmt::format(R"(
        io CONSOLE,ask
        io PRINTER,print
        io CONSOLE,serve
        stop 0xccc
      ask:    ccw 0x01,prompt,CC,6;  ccw 0x0a,name,SLI,3
      print:  ccw 0x09,hello,0,9
      serve:  ccw 0x09,hello,CC,9;  ccw 0x0a,0x800,CC+SLI,80;  ccw 0x09,bye,0,3
      prompt: {}
      bye:    {}
      hello:  {}
      name:   .fill 3)",
                                                       Text("NAME? "), Text("BYE"), Text("HELLO "))));
    space.SystemLoad.AutoReply = {{"NAME?", "ZOE"}};
    Put(space);
    const domain::Runtime engine = Activate("es");
    Must(manager->SystemLoad(ctx, kActor, "es"));
    // Nobody has attached yet: the answer has to come from the tap that activation started.
    EXPECT_TRUE(Eventually([&] {
      return Must(ReadFile(manager->layout().ConsoleLogPath("es"))).ends_with("HELLO ZOE\r\n");
    }));
    return engine;
  }

  domain::ObservedState Observed() { return Must(manager->Query(ctx, "es")).Runtime.Observed; }
};

TEST_F(Guest, IsLoadedAnsweredAndShutDownFromItsConsole) {
  const domain::Runtime engine = StartGuest();
  EXPECT_EQ(Must(ReadFile(
                launcher::S370UnitRecordFile(manager->layout().ExecutionSpaceDir("es"), "prt"))),
            "HELLO ZOE\n");

  // The guest cannot see the request; the power goes once its operator has stopped it.
  auto shutdown =
      std::async(std::launch::async, [&] { return manager->Shutdown(Patiently(), kActor, "es"); });
  EXPECT_TRUE(
      Eventually([&] { return !Must(ReadFile(manager->layout().EngineLogPath("es"))).empty(); }));
  EXPECT_EQ(Observed(), domain::kObservedRunning);
  const std::shared_ptr<ConsoleTap> tap = Must(manager->ConsoleTapFor(ctx, "es"));
  ConsoleTap::Attachment viewer = tap->Subscribe();
  ASSERT_OK(tap->Write(Patiently(), "quiesce\n"));
  EXPECT_OK(shutdown.get());

  ExpectStopped(engine);
  std::string seen = viewer.Backlog;
  for (auto piece = viewer.Output.Take(Patiently()); piece.ok();
       piece = viewer.Output.Take(Patiently())) {
    seen += *piece;
  }
  EXPECT_EQ(seen, "NAME? ZOE\r\nHELLO ZOE\r\nquiesce\r\nBYE\r\n");
}

TEST_F(Guest, ThatKeepsRunningLosesItsPowerOnlyByForce) {
  config.ShutdownTimeout = 100ms;
  Restart();
  const domain::Runtime engine = StartGuest();

  const DrainReport asked = Must(manager->Drain(ctx, kActor, false));
  EXPECT_EQ(asked.Remaining, 1);
  EXPECT_EQ(asked.Outcomes.at(0).Detail, "Execution Space es did not exit within 100ms");
  EXPECT_EQ(Observed(), domain::kObservedRunning);

  EXPECT_EQ(Must(manager->Drain(ctx, kActor, true)).Outcomes.at(0).Result, kDrainForceStopped);
  ExpectStopped(engine);
}

TEST_F(Guest, InADisabledWaitIsFailedUntilItIsResetOrShutDown) {
  space.SystemLoad = {};  // Nothing to load.
  Put(space);
  const domain::Runtime engine = Activate("es");
  Subscription<Change> changes = manager->Broker().Subscribe();

  ASSERT_OK(manager->SystemLoad(ctx, kActor, "es"));
  EXPECT_EQ(Must(changes.Take(Patiently())).Observed, domain::kObservedFailed);
  EXPECT_EQ(Must(manager->QuerySystem(ctx, node.ID)).Node.State, domain::kNodeDegraded);
  EXPECT_THAT(manager->SystemLoad(ctx, kActor, "es"), FailsWith(HasSubstr("reset the machine")));

  // Its storage may be wanted, so not even a pass that acts replaces the engine.
  const ReconcileFinding found = Must(manager->Reconcile(ctx, "tormeld", true)).Findings.at(0);
  EXPECT_EQ(found.Observed, domain::kObservedFailed);
  EXPECT_EQ(found.Action, "");
  EXPECT_EQ(Claim("es"), engine.InstanceToken);

  ASSERT_OK(manager->Reset(ctx, kActor, "es"));
  EXPECT_EQ(Record("es").Observed, domain::kObservedPaused);
  ASSERT_OK(manager->SystemLoad(ctx, kActor, "es"));
  EXPECT_EQ(Observed(), domain::kObservedFailed);
  EXPECT_OK(manager->Shutdown(ctx, kActor, "es"));
  ExpectStopped(engine);
}

}  // namespace
}  // namespace tormel::runtime
