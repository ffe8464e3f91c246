// duetctl in-process against prepared simulated platforms (what --simulate cannot set up:
// several receivers, permission denied) and its pairing steps, with a clock that moves
// only when the tool sleeps.
#include <gtest/gtest.h>

#include "Duetctl.h"
#include "Hid_par2402.h"
#include "PairSession.h"
#include "SimFixture.h"

namespace {

struct FakeClock {
  int64_t now = 0;
  int64_t cancelAt = -1;  // the user presses Ctrl-C at this time
  DuetctlClock Clock() {
    return {[this] { return now; }, [this](int ms) { now += ms; },
            [this] { return cancelAt >= 0 && now >= cancelAt; }};
  }
};

struct ToolRun {
  int code;
  QString out, err;
};

ToolRun RunTool(const QStringList& args, HidPlatform& hardware, FakeClock& clock) {
  QString out, err;
  QTextStream outStream(&out), errStream(&err);
  const int code = RunDuetctl(args, hardware, outStream, errStream, clock.Clock());
  return {code, out, err};
}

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

TEST_F(DuetctlInProcess, SimulatedPairingCountsDownOncePerSecond) {
  FakeClock clock;
  const ToolRun run =
      RunTool({"--simulate", "FF02", "pair", "keyboard", "--timeout", "10"}, platform, clock);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(run.out.contains("10 s\n9 s\n8 s\nPaired: keyboard ID ")) << run.out;
  EXPECT_EQ(clock.now, 3000);
}

TEST_F(DuetctlInProcess, CancelledPairingIsStoppedOnTheReceiver) {
  FakeClock clock;
  clock.cancelAt = 2000;  // before the simulated keyboard arrives
  const QString path = platform.PlugReceiver(0xFF02);
  const ToolRun run = RunTool({"pair", "keyboard"}, platform, clock);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.contains("pairing cancelled")) << run.err;
  EXPECT_EQ(platform.Receiver(path)->PairState(kDeviceKindKeyboard), 0);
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

class PairSteps : public SimPlatformTest {
 protected:
  PairSession Session(uint16_t page, uint8_t kind) {
    path = platform.PlugReceiver(page);
    receiver = platform.Receiver(path);
    PairSession session;
    session.devicePath = path;
    session.family = ReceiverFamilyOf(page);
    session.deviceKind = kind;
    return session;
  }
  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> commands;
    for (const auto& frame : receiver->ReceivedFrames()) commands.push_back(frame[2]);
    return commands;
  }
  QString path;
  ReceiverModel* receiver = nullptr;
};

TEST_F(PairSteps, CurrentReceiverPairsOnStateTwoOnly) {
  PairSession session = Session(0xFF02, kDeviceKindMouse);
  ASSERT_TRUE(StartPairSession(session));
  EXPECT_EQ(receiver->Memory(25) & 0x08, 0x08);
  EXPECT_EQ(TickPairSession(session), PairDecision::KeepPolling);
  receiver->InjectFault(29, ReceiverFault::NoAnswer, 1);
  EXPECT_EQ(TickPairSession(session), PairDecision::KeepPolling);  // failed read: still pairing
  receiver->BringIntoRange(kDeviceKindMouse);
  EXPECT_EQ(TickPairSession(session), PairDecision::Paired);
  EXPECT_EQ(session.pairedId, receiver->MouseId());
}

TEST_F(PairSteps, CurrentReceiverThatGivesUpFailsAndIsTidied) {
  PairSession session = Session(0xFF03, kDeviceKindKeyboard);
  ASSERT_TRUE(StartPairSession(session));
  ASSERT_TRUE(StopPairing(path, kDeviceKindKeyboard));  // the receiver left pairing
  EXPECT_EQ(TickPairSession(session), PairDecision::Failed);
  receiver->ClearReceivedFrames();
  AbortPairSession(session);
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{28, 7, 8}));
  EXPECT_EQ(receiver->Memory(25) & 0x10, 0);
}

TEST_F(PairSteps, FirstGenerationWaitsForANewMouseId) {
  PairSession session = Session(0xFF01, kDeviceKindMouse);
  receiver->InjectFault(7, ReceiverFault::NoAnswer, 1);  // baseline unknown at start
  ASSERT_TRUE(StartPairSession(session));
  EXPECT_FALSE(session.baselineMouseId.has_value());
  EXPECT_EQ(TickPairSession(session), PairDecision::KeepPolling);  // first read: the baseline
  EXPECT_EQ(session.baselineMouseId, receiver->MouseId());

  receiver->AdvanceTime(ReceiverModel::kV1PairingWindowMs);  // closed without a mouse
  receiver->ClearReceivedFrames();
  EXPECT_EQ(TickPairSession(session), PairDecision::KeepPolling);
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{26, 7, 11, 9}));  // window reopened
  EXPECT_TRUE(receiver->V1PairingOpen());

  receiver->BringIntoRange(kDeviceKindMouse);
  EXPECT_EQ(TickPairSession(session), PairDecision::Paired);
  EXPECT_EQ(session.pairedId, receiver->MouseId());
  PairSession keyboard = Session(0xFF01, kDeviceKindKeyboard);
  EXPECT_FALSE(StartPairSession(keyboard));
}

}  // namespace
