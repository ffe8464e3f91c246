// What the wizard and the console rely on from the simulated receiver, driven through
// the real command set.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <cerrno>
#include <memory>
#include <thread>

#include "Hid_par2402.h"
#include "IO_HID.h"
#include "SimFixture.h"

namespace {

using ReceiverModelTest = SimPlatformTest;

// A current-family receiver starts with nonzero mouse and keyboard IDs. BringIntoRange reports
// whether an open pairing took the device, and a paired mouse gets a new ID.
TEST_F(ReceiverModelTest, CurrentReceiverPairsWhatComesIntoRangeWhilePairing) {
  const QString path = platform.PlugReceiver(0xFF03);
  ReceiverModel& receiver = *platform.Receiver(path);
  uint8_t status = 0xFF;
  ASSERT_TRUE(GetPairStatus(path, &status));
  EXPECT_EQ(status, 0x00);
  EXPECT_NE(receiver.MouseId(), 0u);
  EXPECT_NE(receiver.KeyboardId(), 0u);

  EXPECT_FALSE(receiver.BringIntoRange(DeviceKind::Mouse));  // not pairing: nothing happens
  // Both kinds are opened, so the status shows each waiting before the mouse is brought in.
  ASSERT_TRUE(StartPairing(path, DeviceKind::Mouse));
  ASSERT_TRUE(StartPairing(path, DeviceKind::Keyboard));
  ASSERT_TRUE(GetPairStatus(path, &status));
  EXPECT_EQ(status, 0x11);

  uint32_t before = 0, after = 0;
  ASSERT_TRUE(ReadMouseId(path, &before));
  EXPECT_TRUE(receiver.BringIntoRange(DeviceKind::Mouse));
  ASSERT_TRUE(ReadMouseId(path, &after));
  EXPECT_NE(after, before);
  ASSERT_TRUE(GetPairStatus(path, &status));
  EXPECT_EQ(status, 0x21);

  // Stopping the keyboard closes its waiting pairing, while the already paired mouse keeps its
  // paired state. With keyboard pairing closed, BringIntoRange for it returns false.
  ASSERT_TRUE(StopPairing(path, DeviceKind::Keyboard));
  ASSERT_TRUE(StopPairing(path, DeviceKind::Mouse));  // a paired state stays paired
  ASSERT_TRUE(GetPairStatus(path, &status));
  EXPECT_EQ(status, 0x20);
  EXPECT_FALSE(receiver.BringIntoRange(DeviceKind::Keyboard));
}

// In the first generation the status is the open window in whole seconds, rounded up. At 14001 ms
// after starting a 15-second window, 999 ms remain and read as 1. After 999 ms more it reads 0 and
// nothing pairs.
TEST_F(ReceiverModelTest, FirstGenerationWindowCountsDownAndCloses) {
  const QString path = platform.PlugReceiver(0xFF01);
  ReceiverModel& receiver = *platform.Receiver(path);
  uint16_t value = 999;
  ASSERT_TRUE(GetV1PairStatus(path, &value));
  EXPECT_EQ(value, 0);

  ASSERT_TRUE(StartV1Pairing(path));
  ASSERT_TRUE(GetV1PairStatus(path, &value));
  EXPECT_EQ(value, 15);
  receiver.AdvanceTime(14001);
  ASSERT_TRUE(GetV1PairStatus(path, &value));
  EXPECT_EQ(value, 1);  // still open: never 0 before the window closes
  receiver.AdvanceTime(999);
  ASSERT_TRUE(GetV1PairStatus(path, &value));
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(receiver.BringIntoRange(DeviceKind::Mouse));

  // Pairing inside the window: the mouse ID changes and the window closes.
  uint32_t before = 0, after = 0;
  ASSERT_TRUE(ReadMouseId(path, &before));
  ASSERT_TRUE(StartV1Pairing(path));
  // At 3000 ms the window is still open, so the mouse can pair inside it.
  receiver.AdvanceTime(3000);
  EXPECT_FALSE(receiver.BringIntoRange(DeviceKind::Keyboard));  // first generation pairs mice only
  EXPECT_TRUE(receiver.BringIntoRange(DeviceKind::Mouse));
  ASSERT_TRUE(ReadMouseId(path, &after));
  EXPECT_NE(after, before);
  ASSERT_TRUE(GetV1PairStatus(path, &value));
  EXPECT_EQ(value, 0);

  // Stop closes an open window at once.
  ASSERT_TRUE(StartV1Pairing(path));
  // StopV1Pairing succeeds on an open window, and V1PairingOpen turns false at once rather than
  // when the time runs out.
  ASSERT_TRUE(StopV1Pairing(path));
  EXPECT_FALSE(receiver.V1PairingOpen());
}

// Each start command succeeds as a transfer, but the other family's receiver does not act on it.
// The current receiver's mouse state stays 0, and the first generation's window stays shut.
TEST_F(ReceiverModelTest, FamiliesIgnoreTheOtherFamilysPairing) {
  const QString v1 = platform.PlugReceiver(0xFF01);
  const QString current = platform.PlugReceiver(0xFF02);
  ASSERT_TRUE(StartPairing(v1, DeviceKind::Mouse));
  ASSERT_TRUE(StartV1Pairing(current));
  EXPECT_EQ(platform.Receiver(v1)->PairState(DeviceKind::Mouse), 0);
  EXPECT_FALSE(platform.Receiver(current)->V1PairingOpen());
}

TEST_F(ReceiverModelTest, DamagedFramesAreNotExecuted) {
  const QString path = platform.PlugReceiver(0xFF02);
  ReceiverModel& receiver = *platform.Receiver(path);
  uint8_t frame[72] = {3, 0, 27, 1, 1};  // checksum should be 29
  // The set transfer succeeds because the report ID is 3, but the model drops the frame: it counts
  // one rejection and leaves mouse pairing closed.
  EXPECT_TRUE(platform.SetFeature(path, frame, sizeof frame, nullptr));
  EXPECT_EQ(receiver.RejectedFrames(), 1);
  EXPECT_EQ(receiver.PairState(DeviceKind::Mouse), 0);
  frame[0] = 2;  // not report 3: the transfer itself fails
  EXPECT_FALSE(platform.SetFeature(path, frame, sizeof frame, nullptr));
}

TEST_F(ReceiverModelTest, CountedFaultsWearOff) {
  const QString path = platform.PlugReceiver(0xFF02);
  ReceiverModel& receiver = *platform.Receiver(path);
  // A fault is kept per command number, with a count of exchanges it spoils. Command 29 makes
  // GetPairStatus fail twice, and command 27 makes StartPairing fail once; after that both run
  // normally.
  receiver.InjectFault(29, ReceiverFault::NoAnswer, 2);
  receiver.InjectFault(27, ReceiverFault::NoAnswer, 1);
  uint8_t status = 0;
  EXPECT_FALSE(GetPairStatus(path, &status));
  EXPECT_FALSE(GetPairStatus(path, &status));
  EXPECT_TRUE(GetPairStatus(path, &status));
  EXPECT_FALSE(StartPairing(path, DeviceKind::Mouse));  // a command without reply fails to send
  EXPECT_TRUE(StartPairing(path, DeviceKind::Mouse));
  EXPECT_EQ(receiver.PairState(DeviceKind::Mouse), 1);
}

TEST_F(ReceiverModelTest, AHangIsWaitedForUntilTheTimeLimitOrAnUnplug) {
  const QString path = platform.PlugReceiver(0xFF02);
  // SetHangTime sets how long a hung transfer is waited for, so the failing GetPairStatus below
  // must take at least 300 ms and report a time-out.
  platform.SetHangTime(300);
  ReceiverModel* receiver = platform.Receiver(path);
  receiver->InjectFault(29, ReceiverFault::Hang, 1);  // the reply read is never answered
  receiver->InjectFault(27, ReceiverFault::Hang, 1);  // the request itself is never answered
  QElapsedTimer waited;
  waited.start();
  uint8_t status = 0x55;
  TransferTrouble why;
  EXPECT_FALSE(GetPairStatus(path, &status, &why));
  EXPECT_GE(waited.elapsed(), 300);
  EXPECT_TRUE(why.failed && why.timedOut);
  // A failed read leaves the caller's status byte untouched.
  EXPECT_EQ(status, 0x55);
  // Resetting why keeps flags from the last call from carrying over.
  why = {};
  EXPECT_FALSE(StartPairing(path, DeviceKind::Mouse, &why));
  EXPECT_TRUE(why.timedOut);
  EXPECT_EQ(receiver->PairState(DeviceKind::Mouse), 0);  // not executed
  // A fault that answers at once is no time-out.
  receiver->InjectFault(29, ReceiverFault::NoAnswer, 1);
  why = {};
  EXPECT_FALSE(GetPairStatus(path, &status, &why));
  EXPECT_TRUE(why.failed);
  EXPECT_FALSE(why.timedOut);
  EXPECT_TRUE(GetPairStatus(path, &status));

  // Taken away while a transfer waits: the wait ends at once, as the kernel's does.
  platform.SetHangTime(20000);
  // This hang lasts far longer than the test's 10 s bound, so only the unplug 100 ms later can end
  // the wait. timedOut stays false because removal ended the transfer, not the limit.
  receiver->InjectFault(29, ReceiverFault::Hang);
  waited.restart();
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform.Unplug(path);
  });
  why = {};
  EXPECT_FALSE(GetPairStatus(path, &status, &why));
  unplug.join();
  EXPECT_LT(waited.elapsed(), 10000);
  EXPECT_FALSE(why.timedOut);
}

// UseClock replaces the model's time source. Started at 1000, then 10500 ms later, 4500 ms remain
// and read as 5. Another 5000 ms passes the 15-second window, and it reads 0.
TEST_F(ReceiverModelTest, ClockDrivesTheWindow) {
  const QString path = platform.PlugReceiver(0xFF01);
  ReceiverModel& receiver = *platform.Receiver(path);
  int64_t now = 1000;
  receiver.UseClock([&] { return now; });
  ASSERT_TRUE(StartV1Pairing(path));
  now += 10500;
  uint16_t value = 0;
  ASSERT_TRUE(GetV1PairStatus(path, &value));
  EXPECT_EQ(value, 5);
  now += 5000;
  ASSERT_TRUE(GetV1PairStatus(path, &value));
  EXPECT_EQ(value, 0);
}

// With permission denied, the exchange fails with EACCES as its open error, yet GetHidDeviceInfo
// still reports the usage page. After an unplug, the same call fails with ENOENT, so callers can
// tell the two apart.
TEST_F(ReceiverModelTest, PermissionDeniedIsToldApartFromGone) {
  const QString path = platform.PlugReceiver(0xFF02);
  platform.Interface(path)->permissionDenied = true;
  uint8_t status = 0;
  TransferTrouble why;
  EXPECT_FALSE(GetPairStatus(path, &status, &why));
  EXPECT_EQ(why.openError, EACCES);
  uint16_t page = 0;
  EXPECT_TRUE(GetHidDeviceInfo(path, nullptr, nullptr, &page, nullptr, nullptr));
  EXPECT_EQ(page, 0xFF02);
  platform.Unplug(path);
  why = {};
  EXPECT_FALSE(GetPairStatus(path, &status, &why));
  EXPECT_EQ(why.openError, ENOENT);
}

// PoweredUpAgain returns a new model of the same family with the same memory bytes and mouse ID.
// No pairing is open on it, though keyboard pairing was open on the old one.
TEST_F(ReceiverModelTest, PoweredUpAgainKeepsItsMemoryButNotItsPairing) {
  const QString path = platform.PlugReceiver(0xFF02);
  ReceiverModel& receiver = *platform.Receiver(path);
  ASSERT_TRUE(StartPairing(path, DeviceKind::Mouse));
  ASSERT_TRUE(receiver.BringIntoRange(DeviceKind::Mouse));
  ASSERT_TRUE(StartPairing(path, DeviceKind::Keyboard));
  receiver.SetMemory(kSensorAngleAddress, 0x17);
  receiver.SetMemory(ReceiverModel::kMemorySize - 1, 0xA5);  // the last byte too

  const std::unique_ptr<ReceiverModel> again = receiver.PoweredUpAgain();
  EXPECT_EQ(again->family(), ReceiverFamily::Current);
  for (int address = 0; address < ReceiverModel::kMemorySize; ++address) {
    // ASSERT stops at the first differing address instead of printing one failure per byte.
    ASSERT_EQ(again->Memory(address), receiver.Memory(address)) << "address " << address;
  }
  EXPECT_EQ(again->MouseId(), receiver.MouseId());
  EXPECT_FALSE(again->PairingOpen(DeviceKind::Mouse));
  EXPECT_FALSE(again->PairingOpen(DeviceKind::Keyboard));
  // A first-generation receiver built directly also keeps its family across the power-up.
  EXPECT_EQ(ReceiverModel(ReceiverFamily::FirstGeneration).PoweredUpAgain()->family(),
            ReceiverFamily::FirstGeneration);
}

}  // namespace
