// duetctl in-process against prepared simulated platforms (what --simulate cannot set up:
// several receivers, permission denied) and its pairing steps, with a clock that moves
// only when the tool sleeps.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "DuetctlRun.h"
#include "Hid_par2402.h"
#include "ReceiverFrames.h"
#include "RecordStore.h"
#include "SimFixture.h"

namespace {

using DuetctlInProcess = SimPlatformTest;

TEST_F(DuetctlInProcess, SeveralReceiversAreNamedAndDeviceChoosesOne) {
  SetHidPlatform(nullptr);  // the tool installs `platform` itself
  FakeClock clock;
  const QString first = platform.PlugReceiver(0xFF02);
  const QString second = platform.PlugReceiver(0xFF01);
  ToolRun run = RunTool({"read-id", "mouse"}, platform, clock);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.contains("several receivers")) << run.err;
  EXPECT_TRUE(run.err.contains(first) && run.err.contains(second)) << run.err;
  EXPECT_TRUE(run.err.contains("--device")) << run.err;

  run = RunTool({"--device", second, "read-id", "mouse"}, platform, clock);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "mouse ID: 439041101 (0x1A2B3C4D)\n");
}

TEST_F(DuetctlInProcess, PermissionDeniedNamesTheNodeAndTheRule) {
  FakeClock clock;
  const QString path = platform.PlugReceiver(0xFF03);
  platform.Interface(path)->permissionDenied = true;
  const ToolRun run = RunTool({"status"}, platform, clock);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.contains("permission denied on " + path)) << run.err;
  EXPECT_TRUE(run.err.contains("udev rule")) << run.err;
}

TEST_F(DuetctlInProcess, NothingIsSentToInterfacesThatAreNotReceivers) {
  FakeClock clock;
  SimInterface other;
  other.identity = {0x1209, 0x2402, 0, 0x0001, 0x0002, 72, {}};
  other.receiver = std::make_shared<ReceiverModel>(ReceiverFamily::Current);
  const QString path = platform.Plug(other);
  const ToolRun run = RunTool({"--device", path, "write-id", "mouse", "5"}, platform, clock);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.contains("usage page 0001")) << run.err;
  EXPECT_TRUE(platform.Receiver(path)->ReceivedFrames().empty());
  EXPECT_EQ(RunTool({"--device", "sim:nothing", "status"}, platform, clock).code, 1);
  platform.Unplug(path);
  EXPECT_TRUE(RunTool({"status"}, platform, clock).err.contains("no receiver found"));
}

// A receiver whose interface starts with media keys: one line in the receiver list, named
// by its vendor collection; --all shows each collection of each node on a line of its own.
TEST_F(DuetctlInProcess, ListAllShowsEveryCollectionOfANode) {
  FakeClock clock;
  const QString path = platform.PlugReceiver(0xFF02);
  platform.Interface(path)->identity.usagePage = 0x000C;
  platform.Interface(path)->identity.usage = 0x0001;
  platform.Interface(path)->identity.moreCollections = {{0xFF02, 0x2402}};
  SimInterface mouse;
  mouse.identity = {0x046A, 0x0011, 0, 0x0001, 0x0002, 0, {}};
  const QString mousePath = platform.Plug(mouse);

  const QString receiverLine = path + "  vendor 1209  product 2402  usage page FF02  usage 2402\n";
  ToolRun run = RunTool({"list"}, platform, clock);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, receiverLine);
  run = RunTool({"list", "--all"}, platform, clock);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, path + "  vendor 1209  product 2402  usage page 000C  usage 0001\n" +
                         receiverLine + mousePath +
                         "  vendor 046A  product 0011  usage page 0001  usage 0002\n");
  run = RunTool({"--device", path, "status"}, platform, clock);
  EXPECT_EQ(run.code, 0) << run.err;
}

// A receiver that stops answering holds each transfer for the system's whole wait.
TEST_F(DuetctlInProcess, AHangIsSaidAsSuch) {
  FakeClock clock;
  const QString path = platform.PlugReceiver(0xFF02);
  platform.SetHangTime(50);
  platform.Receiver(path)->InjectFault(7, ReceiverFault::Hang, 1);
  const ToolRun run = RunTool({"read-id", "mouse"}, platform, clock);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.contains("the receiver did not answer within 5 s")) << run.err;
}

// Ctrl-C while a poll hangs: the tool says what it waits for, and once the transfer in
// flight is over it still stops the pairing on the receiver.
TEST_F(DuetctlInProcess, AnInterruptDuringAHangStillStopsThePairing) {
  FakeClock clock;
  const QString path = platform.PlugReceiver(0xFF02);
  ReceiverModel* receiver = platform.Receiver(path);
  receiver->SetMemory(kPairFlagsAddress, 0);
  platform.SetHangTime(600);
  receiver->InjectFault(29, ReceiverFault::Hang, 1);
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clock.cancelNow = true;
  });
  const ToolRun run = RunTool({"pair", "mouse"}, platform, clock);
  user.join();
  EXPECT_NE(run.code, 0);
  EXPECT_TRUE(run.err.contains("waiting for the receiver at " + path + " to answer")) << run.err;
  QStringList frames;
  for (const auto& frame : receiver->ReceivedFrames()) frames << DescribeFrame(frame);
  EXPECT_EQ(frames, QStringList({"read 25", "write 25=08", "start 1", "status", "status", "stop 1",
                                 "read 25", "write 25=00"}));
  EXPECT_FALSE(receiver->PairingOpen(DeviceKind::Mouse));
}

TEST_F(DuetctlInProcess, SimulatedPairingCountsDownOncePerSecond) {
  FakeClock clock;
  const ToolRun run =
      RunTool({"--simulate", "FF02", "pair", "keyboard", "--timeout", "10"}, platform, clock);
  EXPECT_EQ(run.code, 0) << run.err;
  // The count-down is talk, on standard error; the result alone is on standard output.
  EXPECT_TRUE(run.err.contains("10 s\n9 s\n8 s\n")) << run.err;
  EXPECT_TRUE(run.out.startsWith("Paired: keyboard ID ")) << run.out;
  EXPECT_EQ(run.out.count(u'\n'), 1) << run.out;
  EXPECT_EQ(clock.now, 3000);
}

// On a terminal the count-down rewrites one line of standard error, cleared before the
// result; with --trace, whose frames go to the same terminal, it keeps a line a second.
TEST_F(DuetctlInProcess, CountDownRewritesOneLineOnATerminal) {
  const struct {
    QStringList args;
    QStringList shows;  // on the terminal, in this order
  } cases[] = {
      {{"--simulate", "FF02", "pair", "keyboard", "--timeout", "5"},
       {"\r\x1b[K5 s\r\x1b[K4 s\r\x1b[K3 s\r\x1b[K"}},
      {{"--simulate", "FF02", "--trace", "pair", "keyboard", "--timeout", "5"},
       {"\n5 s\r\n", "\n4 s\r\n", "\n3 s\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(u' ').toStdString());
    int controller = -1, terminal = -1;
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    QFile device;
    ASSERT_TRUE(device.open(terminal, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    QTextStream err(&device);
    QString out;
    QTextStream outStream(&out);
    FakeClock clock;
    EXPECT_EQ(RunDuetctl(c.args, platform, outStream, err, clock.Clock()), 0);
    device.close();
    QByteArray shown;
    char buffer[4096];
    for (ssize_t got; (got = ::read(controller, buffer, sizeof buffer)) > 0;) {
      shown.append(buffer, got);
    }
    ::close(controller);
    qsizetype at = 0;
    for (const QString& part : c.shows) {
      at = shown.indexOf(part.toUtf8(), at);
      EXPECT_GE(at, 0) << part.toStdString() << " in " << shown.toStdString();
    }
    EXPECT_EQ(shown.contains("\x1b[K"), c.shows.size() == 1) << shown.toStdString();
    EXPECT_TRUE(out.startsWith("Paired: keyboard ID ")) << out;
  }
}

TEST_F(DuetctlInProcess, CancelledPairingIsStoppedOnTheReceiver) {
  FakeClock clock;
  clock.cancelAt = 2000;  // before the simulated keyboard arrives
  const QString path = platform.PlugReceiver(0xFF02);
  const ToolRun run = RunTool({"pair", "keyboard"}, platform, clock);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.contains("pairing cancelled")) << run.err;
  EXPECT_EQ(platform.Receiver(path)->PairState(DeviceKind::Keyboard), 0);
  EXPECT_EQ(platform.Receiver(path)->Memory(25) & 0x10, 0);
  EXPECT_EQ(clock.now, 2000);
}

TEST_F(DuetctlInProcess, WrittenIdIsReadBack) {
  FakeClock clock;
  const QString path = platform.PlugReceiver(0xFF02);
  platform.Receiver(path)->InjectFault(7, ReceiverFault::WrongCommand);
  const ToolRun run = RunTool({"write-id", "keyboard", "-2"}, platform, clock);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.contains("reading it back failed")) << run.err;
  EXPECT_EQ(platform.Receiver(path)->KeyboardId(), 0xFFFFFFFEu);
}

TEST_F(DuetctlInProcess, ASecondProgramFindsTheReceiverBusyAndSendsNothing) {
  FakeClock clock;
  const QString path = platform.PlugReceiver(0xFF02);
  HidLockAttempt other = platform.TryLockInterface(path);  // duet pairing meanwhile
  ASSERT_TRUE(other.lock);
  for (const QStringList& args : {QStringList{"status"}, QStringList{"pair", "mouse"},
                                  QStringList{"--json", "read-id", "mouse"}}) {
    const ToolRun run = RunTool(args, platform, clock);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE((run.err + run.out).contains("receiver busy: another program is pairing"))
        << run.err;
  }
  EXPECT_TRUE(platform.Receiver(path)->ReceivedFrames().empty());
  other.lock.reset();
  EXPECT_EQ(RunTool({"status"}, platform, clock).code, 0);
  EXPECT_FALSE(platform.Locked(path));  // the tool let go of it
}

TEST_F(DuetctlInProcess, AReceiverUnpluggedDuringPairingIsSaidAtOnce) {
  FakeClock clock;
  const QString path = platform.PlugReceiver(0xFF02);
  clock.world = [&](int64_t now) {
    if (now == 2000) platform.Unplug(path);
  };
  const ToolRun run = RunTool({"pair", "mouse"}, platform, clock);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.contains("receiver unplugged")) << run.err;
  EXPECT_EQ(clock.now, 2000);
}

// A receiver pulled out in the middle of a transfer fails it a moment before its node goes
// (on USB, once the hub has looked at the port): that is a removal, not a receiver that did
// not answer. One that stays is said not to answer once the moment has passed.
TEST_F(DuetctlInProcess, ARemovalJustAfterAFailedTransferIsARemoval) {
  for (const bool goes : {true, false}) {
    SCOPED_TRACE(goes);
    FakeClock clock;
    const QString path = platform.PlugReceiver(0xFF02);
    platform.Receiver(path)->InjectFault(7, ReceiverFault::NoAnswer);
    clock.world = [&](int64_t now) {
      if (goes && now == 300) platform.Unplug(path);
    };
    const ToolRun run = RunTool({"read-id", "mouse"}, platform, clock);
    EXPECT_EQ(run.code, 1);
    if (goes) {
      EXPECT_TRUE(run.err.contains("receiver unplugged")) << run.err;
      EXPECT_EQ(clock.now, 300);
    } else {
      EXPECT_TRUE(run.err.contains("did not answer")) << run.err;
      EXPECT_EQ(clock.now, 2000);
      platform.Unplug(path);
    }
  }
}

TEST_F(DuetctlInProcess, JsonCarriesResultsAndErrorsOnStandardOutput) {
  FakeClock clock;
  const QString path = platform.PlugReceiver(0xFF02);
  ToolRun run = RunTool({"--json", "read-id", "mouse"}, platform, clock);
  EXPECT_EQ(run.code, 0);
  QJsonObject object = QJsonDocument::fromJson(run.out.toUtf8()).object();
  EXPECT_EQ(object.value("id").toInteger(), 0x1A2B3C4D);
  EXPECT_EQ(object.value("node").toString(), path);

  run = RunTool({"--json", "write-id", "keyboard", "-1"}, platform, clock);
  EXPECT_EQ(QJsonDocument::fromJson(run.out.toUtf8()).object().value("id").toInteger(),
            4294967295LL);

  platform.Receiver(path)->InjectFault(29, ReceiverFault::NoAnswer);
  run = RunTool({"--json", "status"}, platform, clock);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.isEmpty()) << run.err;
  object = QJsonDocument::fromJson(run.out.toUtf8()).object();
  EXPECT_EQ(object.value("code").toInt(), 1);
  EXPECT_TRUE(object.value("error").toString().contains("did not answer")) << run.out;

  run = RunTool({"pair", "--json", "mice"}, platform, clock);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(QJsonDocument::fromJson(run.out.toUtf8()).object().value("code").toInt(), 2);
}

// What a terminal shows of `args`' standard output (or with `toErr`, of its standard error)
// when that is a terminal; the other stream goes to `other`.
QByteArray OnTerminal(const QStringList& args, HidPlatform& platform, bool toErr,
                      QString* other = nullptr) {
  int controller = -1, terminal = -1;
  EXPECT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  QFile device;
  EXPECT_TRUE(device.open(terminal, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
  QTextStream onTerminal(&device);
  QString rest;
  QTextStream restStream(&rest);
  FakeClock clock;
  RunDuetctl(args, platform, toErr ? restStream : onTerminal, toErr ? onTerminal : restStream,
             clock.Clock());
  device.close();
  QByteArray shown;
  char buffer[4096];
  for (ssize_t got; (got = ::read(controller, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, got);
  }
  ::close(controller);
  if (other != nullptr) *other = rest;
  return shown;
}

// Serial numbers, station names and reasons come from devices, people and the line's
// server. On a terminal, what it would act on is shown escaped; files and pipes get the
// text as it is, and CSV cells that would run as formulas are defused.
TEST_F(DuetctlInProcess, DataCannotDriveATerminalOrASpreadsheet) {
  ScratchState state;
  {
    RecordStoreSettings settings;
    // A station name is checked where it is given; one that a server holds may still be
    // anything, and so may what a device says.
    settings.station = "=line-a";
    settings.version = "1.0.0";
    RecordStore store;
    QString error;
    ASSERT_TRUE(store.Open(settings, &error)) << error.toStdString();
    StationRecord r;
    r.time = QDateTime::currentDateTime();
    r.node = "/dev/hidraw4";
    r.usagePage = 0xFF02;
    r.serial = QString::fromUtf8("\x1b[2J5A3C\u202e");
    r.mouse = "failed";
    r.mouseReason = "busy\r\x1b[1A\u009b";
    ASSERT_TRUE(store.Commit(r, &error)) << error.toStdString();
  }
  const QByteArray text = OnTerminal({"report"}, platform, false);
  EXPECT_TRUE(text.contains("=line-a #1")) << text.toStdString();
  EXPECT_TRUE(text.contains("serial \\x1b[2J5A3C\\u202e")) << text.toStdString();
  EXPECT_TRUE(text.contains("mouse failed (busy\\x0d\\x1b[1A\\x9b)")) << text.toStdString();
  const QByteArray json = OnTerminal({"--json", "report"}, platform, false);
  EXPECT_TRUE(json.contains(R"("serial":"\u001b[2J5A3C\u202e")")) << json.toStdString();
  for (const QByteArray& shown : {text, json}) {
    EXPECT_FALSE(shown.contains('\x1b') || shown.contains("\u202e") || shown.contains("\xc2\x9b"))
        << shown.toStdString();
  }
  const QByteArray error = OnTerminal({"report", "--since", "\x1b]0;owned\x07"}, platform, true);
  EXPECT_TRUE(error.contains("--since \\x1b]0;owned\\x07 is not a time")) << error.toStdString();

  FakeClock clock;
  ToolRun run = RunTool({"report"}, platform, clock);
  EXPECT_TRUE(run.out.contains("serial \x1b[2J5A3C")) << run.out;
  run = RunTool({"report", "--csv"}, platform, clock);
  EXPECT_TRUE(run.out.contains(QString::fromUtf8(",'=line-a,\x1b[2J5A3C\u202e,1.0.0,1,")))
      << run.out;
  EXPECT_TRUE(run.out.contains("\"busy\r\x1b[1A\u009b\"")) << run.out;
}

TEST_F(DuetctlInProcess, FirstGenerationRefusesKeyboardCommandsBeforeSending) {
  FakeClock clock;
  const QString path = platform.PlugReceiver(0xFF01);
  for (const QStringList& args :
       {QStringList{"read-id", "keyboard"}, QStringList{"write-id", "keyboard", "7"},
        QStringList{"pair", "keyboard"}}) {
    const ToolRun run = RunTool(args, platform, clock);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains("pairs mice only")) << run.err;
  }
  EXPECT_TRUE(platform.Receiver(path)->ReceivedFrames().empty());
}

}  // namespace
