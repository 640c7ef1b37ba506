// The manager with System/370 guests that really run.

#include <future>

#include "engine/hw/s370x/ebcdic.h"
#include "engine/platform/block/image.h"
#include "internal/launcher/launch_paths.h"
#include "pkg/base/text.h"
#include "pkg/ckd/convert.h"
#include "pkg/ckd/test_image.h"
#include "pkg/domain/fixtures.h"
#include "test/engine/guest_programs.h"
#include "test/runtime/suite.h"

namespace tormel::runtime {
namespace {

// Runs small System/370 programs from a volume that the tests write themselves. Activation leaves
// the machine paused, and a guest begins to run with SystemLoad, so tests can prepare or subscribe
// between the two.
class Guest : public NodeTest {
 protected:
  Guest() {
    space = ValidS370Space();
    space.ID = "es";
    space.Devices.push_back(
        {.ID = "prt", .Name = "printer", .Kind = domain::kDeviceS370Printer, .DevNo = "00e"});
    // A guest that stops at once, enough for tests that need a valid volume but not its program.
    // StartGuest overwrites the file.
    dir.Write("pool/mvsres.ckd", IplVolume("stop 0xfff"));
  }

  // Activates and loads, from its DASD volume, a guest that asks for a name, prints it, waits for
  // one line from the operator, says goodbye and stops.
  domain::Runtime StartGuest() {
    // The volume, the reply and the definition have to be in place before Activate. The guest is
    // started only by the SystemLoad after it.
    dir.Write("pool/mvsres.ckd", IplVolume(NameGuest()));
    space.SystemLoad.AutoReply = {{"NAME?", "ZOE"}};
    Put(space);
    const domain::Runtime engine = Activate("es");
    Must(manager->SystemLoad(ctx, kActor, "es"));
    // Nobody has attached yet: the answer has to come from the tap that activation started.
    EXPECT_TRUE(Eventually([&] {
      // Comparing the end of the log is stable because the guest now waits for its operator and
      // prints nothing further until a line arrives.
      return Must(ReadFile(manager->layout().ConsoleLogPath("es"))).ends_with("HELLO ZOE\r\n");
    }));
    return engine;
  }

  domain::ObservedState Observed() { return Must(manager->Query(ctx, "es")).Runtime.Observed; }
};

TEST_F(Guest, IsLoadedAnsweredAndShutDownFromItsConsole) {
  const domain::Runtime engine = StartGuest();
  // The printer's file ends its lines with a bare newline, while the console log has a carriage
  // return as well.
  EXPECT_EQ(Must(ReadFile(
                launcher::S370UnitRecordFile(manager->layout().ExecutionSpaceDir("es"), "prt"))),
            "HELLO ZOE\n");

  // The guest cannot see the request; the power goes once its operator has stopped it.
  auto shutdown =
      std::async(std::launch::async, [&] { return manager->Shutdown(Patiently(), kActor, "es"); });
  // Output in the engine log is the sign that the shutdown request has arrived. Checking the state
  // earlier could pass simply because nothing had been asked yet.
  EXPECT_TRUE(
      Eventually([&] { return !Must(ReadFile(manager->layout().EngineLogPath("es"))).empty(); }));
  EXPECT_EQ(Observed(), domain::kObservedRunning);
  const std::shared_ptr<ConsoleTap> tap = Must(manager->ConsoleTapFor(ctx, "es"));
  // Attached before the line is typed: Backlog holds what was printed so far and Output delivers
  // what follows, so the two together give the whole conversation without a gap.
  ConsoleTap::Attachment viewer = tap->Subscribe();
  ASSERT_OK(tap->Write(Patiently(), "quiesce\n"));
  EXPECT_OK(shutdown.get());

  ExpectStopped(engine);
  std::string seen = viewer.Backlog;
  // Take fails once the output has ended, which finishes the loop. The deadline is renewed for
  // each piece.
  for (auto piece = viewer.Output.Take(Patiently()); piece.ok();
       piece = viewer.Output.Take(Patiently())) {
    seen += *piece;
  }
  // Both answers appear as echoes, the automatic ZOE and the typed quiesce, and the newline that
  // was typed comes back as a carriage return and a newline.
  EXPECT_EQ(seen, "NAME? ZOE\r\nHELLO ZOE\r\nquiesce\r\nBYE\r\n");
}

TEST_F(Guest, ThatKeepsRunningLosesItsPowerOnlyByForce) {
  // The guest waits for a line that this test never sends, so a polite shutdown has to run into
  // this limit. Restart must follow for it to apply.
  config.ShutdownTimeout = 100ms;
  Restart();
  const domain::Runtime engine = StartGuest();

  const DrainReport asked = Must(manager->Drain(ctx, kActor, false));
  // Without force the drain reports the guest as remaining and leaves it running. Only the second
  // drain, with force, takes its power.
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
  // Subscribed after the activation, so the first change taken is the one caused by the load.
  Subscription<Change> changes = manager->Broker().Subscribe();

  // The load itself succeeds. It is the machine that then stops in a disabled wait, which shows in
  // the published change, in the node's state and in the refusal of another load.
  ASSERT_OK(manager->SystemLoad(ctx, kActor, "es"));
  EXPECT_EQ(Must(changes.Take(Patiently())).Observed, domain::kObservedFailed);
  EXPECT_EQ(Must(manager->QuerySystem(ctx, node.ID)).Node.State, domain::kNodeDegraded);
  EXPECT_THAT(manager->SystemLoad(ctx, kActor, "es"), FailsWith(HasSubstr("reset the machine")));

  // Its storage may be wanted, so not even a pass that acts replaces the engine.
  const ReconcileFinding found = Must(manager->Reconcile(ctx, "tormeld", true)).Findings.at(0);
  EXPECT_EQ(found.Observed, domain::kObservedFailed);
  EXPECT_EQ(found.Action, "");
  EXPECT_EQ(Claim("es"), engine.InstanceToken);

  // A reset brings the same engine back to paused and makes loading possible again. With still
  // nothing to load it fails as before, and a shutdown must work from that state too.
  ASSERT_OK(manager->Reset(ctx, kActor, "es"));
  EXPECT_EQ(Record("es").Observed, domain::kObservedPaused);
  ASSERT_OK(manager->SystemLoad(ctx, kActor, "es"));
  EXPECT_EQ(Observed(), domain::kObservedFailed);
  EXPECT_OK(manager->Shutdown(ctx, kActor, "es"));
  ExpectStopped(engine);
}

TEST_F(Guest, PrintsTheCardsOfADeckItWasSent) {
  space.Devices.push_back(
      {.ID = "rdr", .Name = "reader", .Kind = domain::kDeviceS370Reader, .DevNo = "00c"});
  // The program copies cards to the printer until the deck ends. After each read it tests the byte
  // at 68: bit 1 leads to end_of_file, which says EOF on the console, and bit 2 to not_ready,
  // which waits for the reader. Both return to the loop, so the guest takes further decks. It
  // reads 80 columns but prints 8, the exact length of "CARD   1".
  const std::string program = IplRecord(fmt::format(R"(
    next:   io READER,read
            tm 68,1;  bo end_of_file
            tm 68,2;  bo not_ready
            io PRINTER,print
            b next
    not_ready:
            await READER
            b next
    end_of_file:
            io CONSOLE,say
            b next
    read:   ccw 0x02,card,0,80
    print:  ccw 0x09,card,0,8
    say:    ccw 0x09,text,0,3
    text:   {}
    card:   .fill 80)",
                                                    Text("EOF")));
  // Swaps the load device in the arguments for a file with the program, so it needs no volume of
  // its own. The doubled braces come out of fmt::format as the single ones that the shell expects.
  ScriptEngine(fmt::format(R"(exec $engine "${{@/ipl-device=150/ipl-record={}}}")",
                           dir.Write("program", program)));
  Put(space);
  const domain::Runtime engine = Activate("es");
  EXPECT_EQ(Must(manager->UnitRecordOutput(ctx, "es", "prt", -1, 1 << 20)).Size, 0u);
  ASSERT_OK(manager->SystemLoad(ctx, kActor, "es"));

  ASSERT_OK(manager->SubmitDeck(ctx, kActor, "es", "rdr", "CARD   1\nCARD   2\nCARD   3\n"));
  const std::string printed = "CARD   1\nCARD   2\nCARD   3\n";
  EXPECT_TRUE(Eventually([&] {
    return Must(manager->UnitRecordOutput(ctx, "es", "prt", -1, 1 << 20)).Bytes == printed;
  }));
  // Each printed line is 9 bytes with its newline, 27 in all. Offset 0 gives the first line, and
  // -1 counts from the end: the last 9 bytes start at 18. An offset behind the end gives no bytes
  // but still reports the size.
  EXPECT_EQ(Must(manager->UnitRecordOutput(ctx, "es", "prt", 0, 9)).Bytes, "CARD   1\n");
  EXPECT_EQ(Must(manager->UnitRecordOutput(ctx, "es", "prt", -1, 9)).Bytes, "CARD   3\n");
  const UnitRecordWindow past = Must(manager->UnitRecordOutput(ctx, "es", "prt", 1000, 9));
  EXPECT_EQ(past.Bytes, "");
  EXPECT_EQ(past.Size, printed.size());
  EXPECT_THAT(manager->SubmitDeck(ctx, kActor, "es", "prt", "CARD\n"),
              FailsAs(ErrNoSuchUnitRecord));

  ASSERT_OK(manager->ForceStop(ctx, kActor, "es", true));
  ExpectStopped(engine);
  EXPECT_THAT(manager->SubmitDeck(ctx, kActor, "es", "rdr", "CARD\n"),
              FailsWith(HasSubstr("the reader is not there to take a deck")));
  EXPECT_THAT(AuditTrail("es"), Contains("submit-deck success: rdr, 27 bytes"));
  EXPECT_EQ(AuditTrail("es").back(), "submit-deck refused: rdr: reader not there");
}

TEST_F(Guest, AWritableCompressedVolumeKeepsItsChangesInItsOverlay) {
  // The guest writes R1 "HELLO" behind R0 on cylinder 1, head 0, reads it back and shows it.
  const std::string program = fmt::format(R"(
      io 0x0a0,update
      io 0x0a0,check
      io CONSOLE,say
      stop 0xfff
    .balign 8
    update: ccw 0x07,seek,CC,6;  ccw 0x31,id0,CC,5;  ccw 0x08,update+8,0,1;  ccw 0x1d,record,0,13
    check:  ccw 0x07,seek,CC,6;  ccw 0x31,id1,CC,5;  ccw 0x08,check+8,0,1;  ccw 0x06,text,SLI,5
    say:    ccw 0x09,text,0,5
    seek:   .short 0,1,0
    id0:    .byte 0,1,0,0,0
    id1:    .byte 0,1,0,0,1
    record: .byte 0,1,0,0,1,0,0,5;  {}
    text:   .fill 5)",
                                          Text("HELLO"));
  // Each channel program seeks and then searches for a record. The jump to update+8 or check+8
  // repeats the search, the second 8-byte command, until it matches. The write passes 13 bytes: 8
  // that describe the record and the 5 of HELLO.
  const std::string plain = dir.Write("plain.ckd", IplVolume(program));
  const std::string volume = dir.Path("pool/sys.cckd");
  Must(ckd::Convert(plain, volume, ckd::kFormatCompressed));
  // Taken before the engine starts, to prove afterwards that the compressed volume did not change
  // by a single byte.
  const std::string before = Must(ReadFile(volume));
  space.Devices[0].Volume = "sys.cckd";
  space.Devices[0].Format = domain::kFormatCCKD;
  // The program addresses its volume as 0x0a0, so the device needs this number.
  space.Devices[0].DevNo = "0a0";
  Put(space);

  const domain::Runtime engine = Activate("es");
  Must(manager->SystemLoad(ctx, kActor, "es"));
  EXPECT_TRUE(Eventually([&] {
    return Must(ReadFile(manager->layout().ConsoleLogPath("es"))).ends_with("HELLO\r\n");
  }));
  // The guest ends by itself after printing. The overlay may be examined only when the engine is
  // gone, since until then it could still be writing to it.
  EXPECT_TRUE(Eventually([&] { return !Alive(engine); }));

  EXPECT_EQ(Must(ReadFile(volume)), before);
  const std::string overlay =
      dir.Path("pool/" + domain::S370OverlayName("sys.cckd", space.ExecutionSpaceID));
  engine::EngineError error;
  const std::unique_ptr<engine::block::Image> kept =
      engine::block::open_image(overlay, {.format = "qcow2", .read_only = true}, error);
  ASSERT_NE(kept, nullptr) << error.message();
  std::string track(kVolumeTrackSize, '\0');
  // Cylinder 1, head 0 is track 2 on a volume with two tracks per cylinder. The offset skips 512
  // bytes at the front and then tracks 0 and 1.
  ASSERT_EQ(kept->read(512 + 2 * kVolumeTrackSize,
                       {reinterpret_cast<uint8_t*>(track.data()), track.size()}),
            0);
  const std::string expected =
      ckd::fixture::Track(2, {std::string(AsText(engine::s370x::to_ebcdic("HELLO")))});
  // Only the used part of the track is compared. The text must be stored in EBCDIC, as the guest
  // wrote it.
  EXPECT_EQ(track.substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace tormel::runtime
