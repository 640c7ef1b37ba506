// Whole System/370 machines running small programs, seen only through their sockets and files.

#include <optional>

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"
#include "pkg/ckd/convert.h"
#include "pkg/ckd/qcow2.h"
#include "pkg/ckd/test_image.h"
#include "engine/hw/s370x/ebcdic.h"
#include "test/engine/guest_programs.h"
#include "test/engine/running_engine.h"
#include "test/support/loopback.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using ::testing::HasSubstr;

// Members are destroyed in reverse order: the console connection closes first, then the engine
// goes, and last the directory that holds its sockets and files.
class GuestTest : public ::testing::Test {
 protected:
  void Start(const std::string& machine_options, std::string_view more = {}) {
    // EngineArguments splits this text into words, so the directory's path and `more` must not
    // hold blanks inside a value. The print and punch files are opened for appending, which lets a
    // test put text there beforehand.
    const std::string devices = fmt::format(
        "-m 16M -chardev socket,id=con,path={0}/console,server=on,wait=off,logfile={0}/log "
        "-device s370-3215,chardev=con,devaddr=0x009 "
        "-chardev socket,id=rdr,path={0}/reader,server=on,wait=off "
        "-device s370-reader,chardev=rdr,devaddr=0x00c,eof=on "
        "-chardev file,id=pch,path={0}/punch,append=on -device "
        "s370-punch,chardev=pch,devaddr=0x00b "
        "-chardev file,id=prt,path={0}/print,append=on "
        "-device s370-printer,chardev=prt,devaddr=0x00e {1}",
        dir_.path(), more);
    const std::string socket = dir_.Path("qmp");
    // When a test calls Start again, emplace destroys the previous engine before it builds the new
    // one, so both can use the same socket paths.
    engine_.emplace(EngineArguments("s370x", socket, devices, machine_options), socket);
    console_ = Must(DialUnix(Patiently(), dir_.Path("console")));
    // The echo shows that the engine has taken the connection.
    Type("x\b");
    // Reading the echo here also keeps it out of the guest output that a test later expects from
    // Console. The log file still begins with it.
    Console("\b \b");
  }

  // The machine is paused until "cont", so the console is already connected when the program
  // writes its first line.
  void StartProgram(std::string_view source, std::string_view more = {}) {
    Start(",ipl-record=" + dir_.Write("record", IplRecord(source)), more);
    Must(engine_->Execute("cont"));
  }

  // Returns once the engine has the whole deck.
  void Submit(std::string_view deck) {
    const UniqueFd reader = Must(DialUnix(Patiently(), dir_.Path("reader")));
    Must(WriteAll(Patiently(), reader.get(), deck));
    // Closing the sending side marks the end of the deck but leaves the socket readable. ReadAll
    // below can then wait for the engine to close its own side.
    shutdown(reader.get(), SHUT_WR);
    Must(ReadAll(Patiently(), reader.get()));
  }

  void Type(std::string_view keys) { Must(WriteAll(Patiently(), console_.get(), keys)); }
  std::string Console(std::string_view ending) { return ReadThrough(console_.get(), ending); }
  std::string File(std::string_view name) { return Must(ReadFile(dir_.Path(name))); }
  // The guest stops on its own time, so the state is polled. A program's stop 0xfff ends the
  // engine with success instead, which is what Exits waits for.
  bool Panics() {
    return Eventually([&] { return engine_->RunState() == "guest-panicked"; });
  }
  bool Exits() { return engine_->child().Wait().success(); }

  TempDir dir_;
  std::optional<RunningEngine> engine_;
  UniqueFd console_;
};

TEST_F(GuestTest, AnIplRecordTalksOnTheConsoleAndThePrinterThenShutsDown) {
  dir_.Write("print", "earlier\n");
  StartProgram(fmt::format(R"(
      io CONSOLE,ask
      io PRINTER,print
      stop 0xfff
    ask:    ccw 0x01,prompt,CC,6; ccw 0x0a,name,SLI,20
    print:  ccw 0x89,hello,0,26
    prompt: {}
    hello:  {}
    name:   .fill 20,1,0x40)",
                           Text("NAME? "), Text("HELLO ")),
               "-d int");
  EXPECT_EQ(Console("? "), "NAME? ");
  // The 0x7f rubs out the "e", which the echo shows as backspace, blank, backspace. The name left
  // in memory is "Zo" and 0xEB, or e9 96 53 in EBCDIC, and blanks fill the rest of its 20 bytes.
  Type("Zoe\x7f\xEB\r\n");
  // The log and the print file are read after the engine has ended, when nothing more can be added
  // to them.
  ASSERT_TRUE(Exits());
  EXPECT_EQ(File("log"), "x\b \bNAME? Zoe\b \b\xEB\r\n");
  // The 26 bytes printed are the 6 of `hello` and the 20 of `name` right behind it. The trailing
  // blanks do not reach the file. Command 0x89 ends the line with a form feed, where 0x09 in the
  // next test ends it with a newline.
  EXPECT_EQ(File("print"), "earlier\nHELLO Zo\xEB\f");
  EXPECT_THAT(engine_->child().output(),
              HasSubstr("s370 00e:   -> us 04 cs 00 done 26 data c8c5d3d3 d640e996 53404040"));
}

TEST_F(GuestTest, ACardDeckIsLoadedByAResetAndLearnsItsDevice) {
  Start(",ipl-device=0x00c,ipl-record=/ignored");
  // The load at the start finds the reader empty and fails, but the engine stays up. The record's
  // path does not exist and brings no complaint, because ipl-device is the one that counts.
  EXPECT_THAT(engine_->child().output(),
              HasSubstr("IPL from 00c ended with unit status 0e, channel status 00 at CCW 000008"));
  Submit(IplDeck(fmt::format(R"(
      clc 2(2),reader;  bne wrong
      clc 186(2),reader;  bne wrong
      io CONSOLE,say
      io PRINTER,say
    wrong:  stop 0xbad
    say:    ccw 0x09,text,0,11
    reader: .short READER
    text:   {})",
                             Text("DECK LOADED"))));
  // The deck arrived after the first load had failed. The reset loads again, and the machine,
  // still paused from its start, needs "cont" to run.
  ASSERT_OK(engine_->Execute("system_reset"));
  ASSERT_OK(engine_->Execute("cont"));
  EXPECT_EQ(Console("\n"), "DECK LOADED\r\n");
  // The program runs into stop 0xbad on success too, so the panic does not show that the compares
  // held. The console and printer texts do: a failed compare branches past both writes.
  EXPECT_TRUE(Panics());
  EXPECT_EQ(File("print"), "DECK LOADED\n");
  EXPECT_THAT(engine_->child().output(), HasSubstr("0000000000000bad"));
}

TEST_F(GuestTest, ALoadLeavesAnEcModePswIntact) {
  Start(",ipl-device=00c");
  // The deck's PSW starts with 0x00080000, the extended control bit. The load must leave bytes 0
  // to 3 as the deck gave them, so the device address is looked for at 186 alone, while the basic
  // mode deck above also finds it at 2.
  Submit(IplDeck(R"(
      clc 0(4),psw;  bne wrong
      clc 186(2),reader;  bne wrong
      stop 0xfff
    wrong:  stop 0xbad
    psw:    .long 0x00080000
    reader: .short READER)",
                 0x00080000));
  ASSERT_OK(engine_->Execute("system_reset"));
  ASSERT_OK(engine_->Execute("cont"));
  EXPECT_TRUE(Exits());
}

TEST_F(GuestTest, DecksAreReadToTheirEndAndThenTheReaderNeedsIntervention) {
  // Byte 68 is the unit status in the CSW: 1 is unit exception, the end of a deck, and 2 is unit
  // check. After the end the program reads once more and must get unit check with sense 0x40,
  // intervention required. It then writes EOF and goes back to `next`, where another unit check
  // sends it to await the reader until a new deck comes.
  StartProgram(fmt::format(R"(
    next:   io READER,read
            tm 68,1;  bo end_of_file
            tm 68,2;  bo not_ready
            io PUNCH,punch
            b next
    not_ready:
            await READER
            b next
    end_of_file:
            io READER,read
            tm 68,2;  bno wrong
            io READER,sense
            cli card,0x40;  bne wrong
            io CONSOLE,say
            b next
    wrong:  stop 0xbad
    read:   ccw 0x02,card,0,80
    punch:  ccw 0x01,card,0,80
    sense:  ccw 0x04,card,0,1
    say:    ccw 0x09,text,0,3
    text:   {}
    card:   .fill 80)",
                           Text("EOF")));
  std::string deck;
  for (int i = 0; i < 2000; ++i) deck += fmt::format("//CARD {}\n", i);
  Submit(deck);
  EXPECT_EQ(Console("\n"), "EOF\r\n");
  Submit("LAST");
  EXPECT_EQ(Console("\n"), "EOF\r\n");
  // The guest writes EOF after it has punched the last card, so both decks are in the file by now.
  // "LAST" came without a newline and is still punched as a full card, which ends with one.
  EXPECT_EQ(File("punch"), deck + "LAST\n");
}

TEST_F(GuestTest, ARealTn3270ClientSeesAScreenAndAnswersIt) {
  const LoopbackPort port;
  // Until a client connects, painting ends in unit check and the guest awaits the display and
  // tries again. The 11 bytes of `input` are the key code, 0x7d for Enter, 2 of cursor address, 3
  // of field address and 5 of text, so the typed word starts at input+6. The answer goes to buffer
  // address c1 50, which is 1 * 64 + 16 = 80, the start of the second row.
  StartProgram(fmt::format(R"(
    ready:  io DISPLAY,paint
            tm 68,2;  bz painted
            await DISPLAY
            b ready
    painted: await DISPLAY
            cli 68,0x80;  bne wrong
            io DISPLAY,read
            cli input,0x7d;  bne wrong
            io DISPLAY,answer
            io CONSOLE,say
            await DISPLAY
    wrong:  stop 0xbad
    paint:  ccw 0x05,screen,0,screen_end-screen
    read:   ccw 0x06,input,0,11
    answer: ccw 0x01,line2,0x80,4;  ccw 0,input+6,0,5
    say:    ccw 0x09,input+6,0,5
    screen: .byte 0xc3, 0x1d,0x60;  {};  .byte 0x1d,0x40, 0x13;  .fill 10;  .byte 0x1d,0x60
    screen_end:
    line2:  .byte 0xc3, 0x11,0xc1,0x50
    input:  .fill 11)",
                           Text("LOGON:")),
               fmt::format("-chardev socket,id=tube,host=127.0.0.1,port={},server=on,wait=off,"
                           "tn3270=on -device s370-3270,chardev=tube,devaddr=0x0c0",
                           port.number()));
  // Ascii(0,1,6) starts at column 1 because the field attribute takes column 0. Ascii(1,0,5) reads
  // the row to which the guest writes its answer.
  const std::string seen = RunTool({"s3270", "-model", "3278-2"},
                                   fmt::format("Connect(127.0.0.1:{})\nWait(50,InputField)\n"
                                               "Ascii(0,1,6)\nString(user1)\nEnter()\n"
                                               "Ascii(1,0,5)\nQuit()\n",
                                               port.number()));
  EXPECT_THAT(seen, HasSubstr("data: LOGON:\n"));
  EXPECT_THAT(seen, HasSubstr("data: user1\n"));
  EXPECT_EQ(Console("\n"), "user1\r\n");
}

TEST_F(GuestTest, AFailedLoadLeavesTheEngineUpInADisabledWait) {
  Start(",ipl-device=190");
  EXPECT_THAT(engine_->child().output(), HasSubstr("IPL device 190 is not there"));
  EXPECT_EQ(engine_->RunState(), "prelaunch");
  // The failed load left a disabled wait as the PSW, so "cont" panics the guest at once. A second
  // "cont" is refused until a reset, but a powerdown still ends the engine.
  ASSERT_OK(engine_->Execute("cont"));
  EXPECT_TRUE(Panics());
  EXPECT_THAT(engine_->Execute("cont"), FailsWith(HasSubstr("reset the machine first")));
  ASSERT_OK(engine_->Execute("system_powerdown"));
  EXPECT_TRUE(Exits());
}

TEST_F(GuestTest, PowerdownWaitsForARunningGuestToStop) {
  StartProgram("io CONSOLE,read; stop 0xccc; read: ccw 0x0a,0x800,SLI,80");
  ASSERT_OK(engine_->Execute("system_powerdown"));
  // The guest is still waiting for its console read, so the request is held. The typed line
  // completes the read, the guest stops with 0xccc, and the pending powerdown turns that stop into
  // a normal exit, not a panic.
  EXPECT_EQ(engine_->RunState(), "running");
  Type("quiesce\r");
  EXPECT_TRUE(Exits());
}

TEST_F(GuestTest, ASpinningGuestIsCountedPausedAndLoadedAgain) {
  StartProgram(fmt::format(R"(
      io CONSOLE,say
    spin: tio CONSOLE;  b spin
    .balign 8
    say:  ccw 0x09,text,0,2
    text: {})",
                           Text("UP")));
  // The count is read through QMP for the first processor, and it works for a running machine as
  // well as for a paused one.
  const auto count = [&] {
    return Must(qmp::Instructions(Patiently(), engine_->monitor())).at(0).Instructions;
  };
  EXPECT_EQ(Console("\n"), "UP\r\n");
  EXPECT_TRUE(Eventually([&] { return count() > 10000; }));
  // The machine is running when it is reset, so the program is loaded and runs again without a
  // "cont".
  ASSERT_OK(engine_->Execute("system_reset"));
  EXPECT_EQ(Console("\n"), "UP\r\n");
  ASSERT_OK(engine_->Execute("stop"));
  const uint64_t paused_at = count();
  EXPECT_GT(paused_at, 10000u);
  EXPECT_EQ(count(), paused_at);

  // A reset reads the record file again. Without the file the command fails and the engine exits
  // with code 1, so this step has to come last.
  Must(RemoveFile(dir_.Path("record")));
  EXPECT_THAT(engine_->Execute("system_reset"), FailsWith(HasSubstr("cannot read the IPL record")));
  EXPECT_EQ(engine_->child().Wait().code, 1);
}

// Writes R1 "HELLO" behind R0 on cylinder 1, head 0, reads it back and shows it on the console.
// The volume is at 0a0, on the channel that the routines' wait PSW enables.
std::string WriteAndShowProgram() {
  // Each chain seeks, then searches for a record ID. The 0x08 CCW jumps back to the search at
  // offset 8 until the ID matches, and the match skips that jump. The write then follows R0, and
  // its 13 bytes are the 8 of the count field (cylinder 1, head 0, record 1, no key, length 5) and
  // the 5 of data.
  return fmt::format(R"(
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
}

std::string DasdOption(const std::string& file, const std::string& format) {
  return fmt::format("-drive if=none,id=d,file={},format={} -device s370-dasd,drive=d,devaddr=0x0a0",
                     file, format);
}

std::string Ebcdic(std::string_view text) {
  return std::string(AsText(engine::s370x::to_ebcdic(text)));
}

TEST_F(GuestTest, EveryDasdModelLoadsItsProgramAndKeepsWhatItWrites) {
  for (const uint8_t type : {0x30, 0x50, 0x80, 0x90}) {
    SCOPED_TRACE(fmt::format("device type {:02x}", type));
    const std::string volume =
        dir_.Write(fmt::format("v{:02x}.ckd", type), IplVolume(WriteAndShowProgram(), type));
    // Each pass replaces the engine of the one before, which has already exited, and loads from a
    // volume of its own.
    Start(",ipl-device=0a0", DasdOption(volume, "raw"));
    ASSERT_OK(engine_->Execute("cont"));
    EXPECT_EQ(Console("\n"), "HELLO\r\n");
    ASSERT_TRUE(Exits());
    const std::vector<std::string> tracks =
        Must(ckd::fixture::ReadTracks(Must(ReadFile(volume))));
    const std::string expected = ckd::fixture::Track(2, {Ebcdic("HELLO")});
    // Cylinder 1, head 0 is track 2 of this image, which has two tracks to a cylinder. Only the
    // beginning is compared, as the track goes on behind its last record.
    EXPECT_EQ(tracks.at(2).substr(0, expected.size()), expected);
  }
}

TEST_F(GuestTest, ATapeLoadsTheProgramBehindItsFirstBlock) {
  const std::string tape = dir_.Write("ipl.aws", IplTape(fmt::format(R"(
      io CONSOLE,say
      stop 0xfff
    .balign 8
    say:  ccw 0x09,text,0,9
    text: {})",
                                                                     Text("FROM TAPE"))));
  // The drive is read-only, so the load and the program have to manage without a write to the
  // tape.
  Start(",ipl-device=181",
        "-drive if=none,id=t,file=" + tape +
            ",format=raw,readonly=on -device s370-tape,drive=t,devaddr=0x181");
  ASSERT_OK(engine_->Execute("cont"));
  EXPECT_EQ(Console("\n"), "FROM TAPE\r\n");
  EXPECT_TRUE(Exits());
}

TEST_F(GuestTest, AnOverlayKeepsTheWritesAndLeavesTheCompressedVolumeAlone) {
  const std::string plain = dir_.Write("plain.ckd", IplVolume(WriteAndShowProgram()));
  const std::string volume = dir_.Path("vol.cckd");
  Must(ckd::Convert(plain, volume, ckd::kFormatCompressed));
  const std::string before = Must(ReadFile(volume));
  const std::string overlay = volume + ".es1.qcow2";
  // The overlay needs the size of the volume as the guest sees it. That is the plain file's
  // length, not that of the compressed file.
  Must(ckd::CreateOverlay(overlay, volume, "cckd", Must(ReadFile(plain)).size()));

  // A second engine may not write the overlay that the first one writes.
  Start(",ipl-device=0a0", DasdOption(overlay, "qcow2"));
  // The first engine is paused but has the overlay open, so its lock is in force. The second
  // engine gets a QMP socket of its own, so that the lock is what stops it and not a socket in
  // use.
  const CommandOutput second = Must(RunCommand(
      Patiently(), {.argv = EngineArguments("s370x", dir_.Path("qmp2"), DasdOption(overlay, "qcow2"))}));
  EXPECT_EQ(second.status.code, 1);
  EXPECT_THAT(second.err, HasSubstr("-drive id=d: '" + overlay + "' is locked"));
  ASSERT_OK(engine_->Execute("cont"));
  EXPECT_EQ(Console("\n"), "HELLO\r\n");
  ASSERT_TRUE(Exits());

  // Written once, the record is there for the next engine: this program rewrites it in place.
  Start(",ipl-device=0a0", DasdOption(overlay, "qcow2"));
  ASSERT_OK(engine_->Execute("cont"));
  EXPECT_EQ(Console("\n"), "HELLO\r\n");
  ASSERT_TRUE(Exits());
  EXPECT_EQ(Must(ReadFile(volume)), before);
  // Setting "backing" to null keeps qemu-img from opening the compressed volume, so the check
  // covers the overlay alone. It comes after the engine's exit, when the overlay is no longer
  // locked.
  const CommandOutput check = Must(RunCommand(
      Patiently(),
      ToolCommand({"qemu-img", "check",
                   fmt::format(R"(json:{{"driver":"qcow2","file":{{"driver":"file","filename":"{}"}},"backing":null}})",
                               overlay)})));
  EXPECT_EQ(check.status.code, 0) << check.out << check.err;
}

}  // namespace
}  // namespace tormel::test
