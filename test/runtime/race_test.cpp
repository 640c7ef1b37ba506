// One operation is made to happen at the worst moment of another.

#include <future>

#include "internal/qmp/client.h"
#include "test/runtime/suite.h"

namespace tormel::runtime {
namespace {

// Dials real engines. With a hook set, the next query-status loses its connection and runs the hook
// before it returns the answer.
class InterruptingDialer : public qmp::Dialer {
 public:
  // Dial is const, yet hooks are set and cleared through it, hence the mutable member below. The
  // monitor gets a reference to that member, not a copy, so a hook set after dialing still fires,
  // and the dialer has to outlive its monitors.
  Result<std::unique_ptr<qmp::Monitor>> Dial(const Context& ctx,
                                             const std::string& path) const override {
    auto real = TRY(qmp::UnixDialer().Dial(ctx, path));
    return std::make_unique<Monitor>(std::move(real), after_status);
  }

  mutable std::function<void()> after_status;

 private:
  struct Monitor : qmp::Monitor {
    Monitor(std::unique_ptr<qmp::Monitor> real, std::function<void()>& hook)
        : real(std::move(real)), hook(hook) {}
    void Close() override { real->Close(); }
    Queue<qmp::Event>& Events() override { return real->Events(); }
    const qmp::Greeting& Greeting() const override { return real->Greeting(); }
    Status Execute(const Context& ctx, std::string_view command, const json::Value* arguments,
                   json::Value* result) override {
      const Status executed = real->Execute(ctx, command, arguments, result);
      // The answer was taken before the hook runs, so it is out of date by the time the caller
      // sees it. The exchange empties the hook before calling it: status reads made by the hook's
      // own operation pass straight through instead of firing it again.
      if (command == "query-status" && hook) {
        real->Close();
        std::exchange(hook, nullptr)();
      }
      return executed;
    }

    std::unique_ptr<qmp::Monitor> real;
    std::function<void()>& hook;
  };
};

// Fires its hook when an activation has its claim but no engine yet.
class InterruptingServices : public BasicNodeServices {
 public:
  Status PrepareS370(const domain::ExecutionSpace&, const domain::Node&,
                     const std::string&) override {
    if (after_claim) std::exchange(after_claim, nullptr)();
    return {};
  }

  std::function<void()> after_claim;
};

class Race : public NodeTest {
 protected:
  Race() {
    // The doubles are declared further down but initialised before this body runs. They must be in
    // the options before Restart, which puts a manager with these options in place.
    options.dialer = dialer;
    options.services = services;
    Restart();
  }

  // Activates "es" while `rival` runs, once the activation holds its claim and no engine yet. The
  // activation goes on only once the rival waits behind it: otherwise the race would not have
  // happened.
  domain::Runtime ActivateAgainst(const std::function<void()>& rival) {
    // Declared outside the hook because the future of std::async waits for its task when
    // destroyed. Inside the hook that would wait for a rival that is itself waiting for this
    // activation.
    std::future<void> running;
    services->after_claim = [&] {
      // Without the explicit launch policy the rival could be deferred until get(), when the
      // activation is already over.
      running = std::async(std::launch::async, rival);
      EXPECT_TRUE(Eventually([&] { return ManagerPeer::LockFor(*manager, "es").Waiting() > 0; }))
          << "the rival never arrived";
      EXPECT_NE(Claim("es"), "");
    };
    const domain::Runtime engine = Activate("es");
    running.get();
    return engine;
  }

  std::shared_ptr<InterruptingDialer> dialer = std::make_shared<InterruptingDialer>();
  std::shared_ptr<InterruptingServices> services = std::make_shared<InterruptingServices>();
};

TEST_F(Race, AStatusReadDoesNotUndoAStop) {
  const domain::Runtime engine = Activate("es");
  // Query holds an answer from a living engine while that engine is stopped. Writing the answer
  // back would bring the stopped engine back into the record.
  dialer->after_status = [&] { EXPECT_OK(manager->ForceStop(ctx, kActor, "es", true)); };
  EXPECT_OK(manager->Query(ctx, "es"));
  ExpectStopped(engine);
}

TEST_F(Race, AStatusReadDoesNotLoseTheNextEngine) {
  Activate("es");
  domain::Runtime next;
  // The answer in hand belongs to the first engine, but the record now describes the second, so
  // the token must be that of the second.
  dialer->after_status = [&] {
    EXPECT_OK(manager->Shutdown(ctx, kActor, "es"));
    next = Activate("es");
  };
  EXPECT_OK(manager->Query(ctx, "es"));
  EXPECT_EQ(Record("es").InstanceToken, next.InstanceToken);
  EXPECT_OK(KillEngine(next));
}

TEST_F(Race, ReadsDoNotWaitForALifecycleOperation) {
  Activate("es");
  // The lock is held until the end of the test, so a read that waited for it would hang here
  // instead of returning.
  std::lock_guard operation(ManagerPeer::LockFor(*manager, "es"));
  EXPECT_TRUE(Must(manager->Query(ctx, "es")).Reachable);
  EXPECT_EQ(Must(manager->Reconcile(ctx, "tormeld", true)).Findings.at(0).Observed,
            domain::kObservedPaused);
}

TEST_F(Race, APassDoesNotTakeTheClaimOfAnActivationUnderWay) {
  // The pass meets a claim with no engine behind it, which looks just like a stale one. Once it
  // gets the lock it has to look again, find the engine and take no action.
  const domain::Runtime engine = ActivateAgainst([&] {
    const ReconcileReport report = Must(manager->Reconcile(ctx, "tormeld", true));
    EXPECT_EQ(report.Findings.at(0).Action, "");
  });
  EXPECT_EQ(Claim("es"), engine.InstanceToken);
  EXPECT_TRUE(Alive(Record("es")));
}

TEST_F(Race, ADeactivationStopsTheEngineOfAnActivationUnderWay) {
  ExpectStopped(ActivateAgainst([&] { EXPECT_OK(manager->Deactivate(ctx, kActor, "es", false)); }));
  EXPECT_EQ(Definition("es").DesiredState, domain::kDesiredInactive);
}

TEST_F(Race, APassDoesNotRestartWhatWasDeactivatedSinceItBegan) {
  Define("later");
  Activate("es");
  const domain::Runtime engine = Activate("later");
  // The deactivation lands after the first status read of the pass. What the pass knew of "later"
  // at its start no longer holds, so it must not start the engine again.
  dialer->after_status = [&] { EXPECT_OK(manager->Deactivate(ctx, kActor, "later", false)); };
  EXPECT_EQ(Must(manager->Reconcile(ctx, "tormeld", true)).Findings.at(1).Action, "");
  ExpectStopped(engine);
}

TEST_F(Race, ADrainDoesNotReportAsRunningWhatEndedWhileItWaited) {
  Define("witness");
  const domain::Runtime engine = Activate("es"), witness = Activate("witness");
  // A unique_lock, as it is released midway: the drain has to be stuck at "es" while the engine is
  // killed.
  std::unique_lock operation(ManagerPeer::LockFor(*manager, "es"));
  auto drain = std::async(std::launch::async, [&] { return manager->Drain(ctx, kActor, false); });
  // Once the witness is stopped, the drain has made its list.
  EXPECT_TRUE(Eventually([&] { return !Alive(witness); }));
  EXPECT_OK(KillEngine(engine));
  operation.unlock();

  // Both count as stopped: the witness that the drain ended and "es", which was gone when its turn
  // came.
  EXPECT_EQ(Must(drain.get()).DrainSummary(), "2 Execution Space(s) stopped");
}

TEST_F(Race, ClearingTheOneTimeLoadDeviceKeepsAnEditMadeDuringTheStart) {
  space.SystemLoad.BootOnce = "dasd0";
  Put(space);
  services->after_claim = [&] {
    // The edit still carries BootOnce "dasd0". The activation must clear that one field in the
    // definition as it now stands; storing the copy it began with would lose the description.
    space.Description = "edited";
    Put(space);
  };
  Activate("es");
  EXPECT_EQ(Definition("es").SystemLoad.BootOnce, "");
  EXPECT_EQ(Definition("es").Description, "edited");
}

}  // namespace
}  // namespace tormel::runtime
