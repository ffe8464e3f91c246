// The receiver command set against the receiver model: frames byte for byte, reply checks,
// read-modify-writes and the refusals that keep buffers from overrunning.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Hid_par2402.h"
#include "SimFixture.h"

namespace {

// Each test starts with one FF02 receiver plugged in, keeping its path and model.
class ReceiverCommands : public SimPlatformTest {
 protected:
  void SetUp() override {
    SimPlatformTest::SetUp();
    path = platform.PlugReceiver(0xFF02);
    receiver = platform.Receiver(path);
  }
  QString path;
  ReceiverModel* receiver = nullptr;
};

// One operation and the frames it must send, in order.
struct FrameCase {
  const char* name;
  std::function<bool(const QString&)> operation;
  std::vector<std::vector<uint8_t>> frames;  // each continued by zeros to 72
};

// In every expected frame, byte 0 is 3, byte 2 the command, and byte 1 the sum of bytes 2 onward
// modulo 256. Reading the mouse ID sends 7, 2, 32, 4, whose sum is 45. Writes go as command 8 with
// 12, the address, the length and the data, least significant byte first:
// 8+12+32+4+0x78+0x56+0x34+0x12 is 332, which wraps to 76.
TEST_F(ReceiverCommands, SendsFramesByteForByte) {
  uint8_t status = 0;
  uint16_t v1 = 0;
  uint32_t id = 0;
  const std::vector<FrameCase> cases = {
      {"status", [&](const QString& p) { return GetPairStatus(p, &status); }, {{3, 29, 29, 0}}},
      {"start keyboard",
       [](const QString& p) { return StartPairing(p, DeviceKind::Keyboard); },
       {{3, 30, 27, 1, 2}}},
      {"stop mouse",
       [](const QString& p) { return StopPairing(p, DeviceKind::Mouse); },
       {{3, 30, 28, 1, 1}}},
      {"read mouse ID",
       [&](const QString& p) { return ReadMouseId(p, &id); },
       {{3, 45, 7, 2, 32, 4}}},
      {"read keyboard ID",
       [&](const QString& p) { return ReadKeyboardId(p, &id); },
       {{3, 54, 7, 2, 41, 4}}},
      {"write mouse ID",
       [](const QString& p) { return WriteMouseId(p, 0x12345678); },
       {{3, 76, 8, 12, 32, 4, 0x78, 0x56, 0x34, 0x12}}},
      {"write keyboard ID",
       [](const QString& p) { return WriteKeyboardId(p, 0x01020304); },
       {{3, (8 + 12 + 41 + 4 + 10) % 256, 8, 12, 41, 4, 4, 3, 2, 1}}},
      {"checksum wraps",
       [](const QString& p) {
         // With the 8 and 12 the sum is 320, which wraps to 64. The frame ends at the 96 because
         // the zero data bytes match the padding.
         const uint8_t data[] = {96, 0, 0, 0};
         return WriteReceiverData(p, 200, data, 4);  // 200 + 4 + 96 = 300
       },
       {{3, 64, 8, 12, 200, 4, 96}}},
      {"V1 start", [](const QString& p) { return StartV1Pairing(p); }, {{3, 9, 9, 0}}},
      {"V1 stop", [](const QString& p) { return StopV1Pairing(p); }, {{3, 11, 11, 0}}},
      {"V1 status", [&](const QString& p) { return GetV1PairStatus(p, &v1); }, {{3, 26, 26, 0}}},
      {"angle",
       [](const QString& p) { return SetSensorAngle(p, 3); },
       {{3, 9 + 28 + 1, 7, 2, 28, 1}, {3, (8 + 12 + 28 + 1 + 0x43) % 256, 8, 12, 28, 1, 0x43}}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so only this operation's frames are compared.
    receiver->ClearReceivedFrames();
    EXPECT_TRUE(c.operation(path));
    std::vector<std::vector<uint8_t>> expected;
    for (std::vector<uint8_t> frame : c.frames) {
      frame.resize(72, 0);
      expected.push_back(frame);
    }
    EXPECT_EQ(receiver->ReceivedFrames(), expected);
    EXPECT_EQ(receiver->RejectedFrames(), 0);
  }
}

// The mouse ID sits at addresses 32-35 and the keyboard ID at 41-44, least significant byte first,
// matching the address and length of the ID read frames.
TEST_F(ReceiverCommands, ReadsWhatTheReceiverHolds) {
  uint32_t mouse = 0, keyboard = 0;
  ASSERT_TRUE(WriteMouseId(path, 0xDEADBEEF));
  ASSERT_TRUE(WriteKeyboardId(path, 0x80000001));
  EXPECT_TRUE(ReadMouseId(path, &mouse));
  EXPECT_TRUE(ReadKeyboardId(path, &keyboard));
  EXPECT_EQ(mouse, 0xDEADBEEFu);
  EXPECT_EQ(keyboard, 0x80000001u);
  EXPECT_EQ(receiver->Memory(32), 0xEF);  // least significant byte first
  EXPECT_EQ(receiver->Memory(35), 0xDE);

  uint8_t bytes[10] = {};
  EXPECT_TRUE(ReadReceiverData(path, 32, bytes, 10));
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[9], 0x01);  // address 41: the keyboard ID's low byte
}

// Each fault of the receiver, against each read: false and the caller's value untouched.
TEST_F(ReceiverCommands, RejectedReplyLeavesOutValueUntouched) {
  struct Fault {
    const char* name;
    ReceiverFault fault;
  };
  const Fault faults[] = {{"no answer", ReceiverFault::NoAnswer},
                          {"wrong command", ReceiverFault::WrongCommand},
                          {"short reply", ReceiverFault::ShortReply}};
  // Faults are cleared each round, so only this one is set on commands 7, 26 and 29, the ones the
  // four reads send.
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    receiver->ClearFaults();
    receiver->InjectFault(7, f.fault);
    receiver->InjectFault(26, f.fault);
    receiver->InjectFault(29, f.fault);
    uint32_t id = 0xCAFEF00D;
    uint8_t status = 0xA5;
    uint16_t v1 = 4242;
    uint8_t bytes[3] = {1, 2, 3};
    EXPECT_FALSE(ReadMouseId(path, &id));
    EXPECT_FALSE(GetPairStatus(path, &status));
    EXPECT_FALSE(GetV1PairStatus(path, &v1));
    EXPECT_FALSE(ReadReceiverData(path, 25, bytes, 3));
    EXPECT_EQ(id, 0xCAFEF00Du);
    EXPECT_EQ(status, 0xA5);
    EXPECT_EQ(v1, 4242);
    EXPECT_EQ(bytes[0] + bytes[1] + bytes[2], 6);
  }
}

// A wrong byte 2 fails the ID read, which leaves its value, while the status read still succeeds
// and returns the fresh model's 0.
TEST_F(ReceiverCommands, ByteTwoIsCheckedOnlyForDataReads) {
  receiver->InjectFault(7, ReceiverFault::WrongByte2);
  receiver->InjectFault(29, ReceiverFault::WrongByte2);
  uint32_t id = 7;
  uint8_t status = 0xA5;
  EXPECT_FALSE(ReadMouseId(path, &id));
  EXPECT_EQ(id, 7u);
  EXPECT_TRUE(GetPairStatus(path, &status));
  EXPECT_EQ(status, 0);
}

// After the unplug, reads, writes, pairing starts and the read-modify-write flag all fail, and the
// ID keeps its value.
TEST_F(ReceiverCommands, UnpluggedReceiverFailsEverything) {
  ASSERT_TRUE(platform.Unplug(path));
  uint32_t id = 9;
  EXPECT_FALSE(ReadMouseId(path, &id));
  EXPECT_FALSE(WriteMouseId(path, 1));
  EXPECT_FALSE(StartPairing(path, DeviceKind::Mouse));
  EXPECT_FALSE(SetMousePairFlag(path, true));
  EXPECT_EQ(id, 9u);
}

// Each case is one read and one write of the same byte, and byte 6 of the write frame, its first
// data byte, holds the new value. The angle sets the low two bits of address 28, so 7 is masked to
// 3. At address 25, the mouse flag is bit 3 (0x08) and the keyboard flag bit 4 (0x10), other bits
// kept: 0x1F without the mouse flag is 0x17.
TEST_F(ReceiverCommands, ReadModifyWriteChangesOnlyItsBits) {
  struct Case {
    const char* name;
    uint8_t address;
    uint8_t before;
    std::function<bool(const QString&)> operation;
    uint8_t after;
  };
  const Case cases[] = {
      {"angle 180", 28, 0xA7, [](const QString& p) { return SetSensorAngle(p, 2); }, 0xA6},
      {"angle code masked", 28, 0x00, [](const QString& p) { return SetSensorAngle(p, 7); }, 0x03},
      {"mouse flag off", 25, 0x1F, [](const QString& p) { return SetMousePairFlag(p, false); },
       0x17},
      {"mouse flag on", 25, 0x80, [](const QString& p) { return SetMousePairFlag(p, true); }, 0x88},
      {"keyboard flag on", 25, 0x00, [](const QString& p) { return SetKeyboardPairFlag(p, true); },
       0x10},
      {"keyboard flag off", 25, 0xFF,
       [](const QString& p) { return SetKeyboardPairFlag(p, false); }, 0xEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver->SetMemory(c.address, c.before);
    receiver->ClearReceivedFrames();
    EXPECT_TRUE(c.operation(path));
    EXPECT_EQ(receiver->Memory(c.address), c.after);
    ASSERT_EQ(receiver->ReceivedFrames().size(), 2u);
    EXPECT_EQ(receiver->ReceivedFrames()[1][6], c.after);
  }
}

// Every operation reads before it writes. With command 7 failing, the only frame sent is that
// read, and neither byte changes.
TEST_F(ReceiverCommands, NoWriteAfterFailedRead) {
  const std::function<bool(const QString&)> operations[] = {
      [](const QString& p) { return SetSensorAngle(p, 2); },
      [](const QString& p) { return SetMousePairFlag(p, true); },
      [](const QString& p) { return SetKeyboardPairFlag(p, true); },
  };
  receiver->InjectFault(7, ReceiverFault::WrongCommand);
  for (const auto& operation : operations) {
    // Both bytes are reset each round, so a write by any operation would show.
    receiver->SetMemory(25, 0x00);
    receiver->SetMemory(28, 0xA7);
    receiver->ClearReceivedFrames();
    EXPECT_FALSE(operation(path));
    ASSERT_EQ(receiver->ReceivedFrames().size(), 1u);
    EXPECT_EQ(receiver->ReceivedFrames()[0][2], 7);
    EXPECT_EQ(receiver->Memory(25), 0x00);
    EXPECT_EQ(receiver->Memory(28), 0xA7);
  }
}

// Sizes that would overrun the frame are refused before anything is sent.
TEST_F(ReceiverCommands, RefusesWhatDoesNotFitTheFrame) {
  // WriteReceiverData takes at most 10 bytes, SendReceiverCommand 68 and ReadReceiverData 67. A
  // negative size, a null buffer or a null out value is refused.
  uint8_t data[80] = {};
  EXPECT_FALSE(WriteReceiverData(path, 32, data, 11));
  EXPECT_FALSE(WriteReceiverData(path, 32, data, -1));
  EXPECT_FALSE(SendReceiverCommand(path, 8, data, 69));
  EXPECT_FALSE(SendReceiverCommand(path, 8, nullptr, 1));
  EXPECT_FALSE(ReadReceiverData(path, 0, data, 68));
  EXPECT_FALSE(ReadReceiverData(path, 0, nullptr, 1));
  EXPECT_FALSE(ReadMouseId(path, nullptr));
  EXPECT_TRUE(receiver->ReceivedFrames().empty());

  // The largest that fit still go through.
  EXPECT_TRUE(WriteReceiverData(path, 32, data, 10));
  EXPECT_TRUE(SendReceiverCommand(path, 99, data, 68));
  EXPECT_TRUE(ReadReceiverData(path, 0, data, 67));
  EXPECT_EQ(receiver->RejectedFrames(), 0);
}

// A copy of the receiver's interface reporting feature length 73, one beyond the 72-byte frame, is
// plugged as a second device. On it the status read and the pairing start both fail, and the
// status keeps its value.
TEST_F(ReceiverCommands, FeatureLengthBeyondTheFrameIsRefused) {
  SimInterface wide = *platform.Interface(path);
  wide.identity.featureReportLength = 73;
  const QString widePath = platform.Plug(wide);
  uint8_t status = 0x5A;
  EXPECT_FALSE(GetPairStatus(widePath, &status));
  EXPECT_FALSE(StartPairing(widePath, DeviceKind::Mouse));
  EXPECT_EQ(status, 0x5A);
}

// A platform whose every feature read answers one fixed reply, to reach reply bytes the
// receiver model would never send.
class FixedReplyPlatform : public HidPlatform {
 public:
  explicit FixedReplyPlatform(std::vector<uint8_t> reply) : reply_(std::move(reply)) {}
  // The one path is "fixed", the name the tests pass.
  QStringList EnumerateInterfacePaths() override { return {"fixed"}; }
  bool ReadIdentity(const QString&, HidInterfaceIdentity&) override { return true; }
  // Every write succeeds and goes nowhere.
  bool SetFeature(const QString&, const uint8_t*, size_t, TransferTrouble*) override {
    return true;
  }
  // Zero-fills the buffer, then copies as much of the fixed reply as fits, so a short reply reads
  // as if padded with zeros.
  bool GetFeature(const QString&, uint8_t* buffer, size_t size, TransferTrouble*) override {
    std::memset(buffer, 0, size);
    std::memcpy(buffer, reply_.data(), std::min(size, reply_.size()));
    return true;
  }
  void RegisterArrivalNotification(QObject*) override {}

 private:
  std::vector<uint8_t> reply_;
};

// The value is bytes 3 and 4 of the reply, high byte first, divided by 100 and truncated. 0x05DC
// is 1500 and gives 15, 0x63 is 99 and gives 0, 0x64 is 100 and gives 1, and 0xFFFF is 65535 and
// gives 655.
TEST(ReceiverReplies, FirstGenerationStatusIsHundredthsTruncated) {
  struct Case {
    uint8_t high, low;
    uint16_t value;
  };
  for (const Case c :
       {Case{0x05, 0xDC, 15}, Case{0x00, 0x63, 0}, Case{0x00, 0x64, 1}, Case{0xFF, 0xFF, 655}}) {
    FixedReplyPlatform fixed({3, 26, 0, c.high, c.low});
    SetHidPlatform(&fixed);
    // No reply can produce 9999, since the largest result is 655, so a value left untouched would
    // show.
    uint16_t value = 9999;
    EXPECT_TRUE(GetV1PairStatus("fixed", &value));
    EXPECT_EQ(value, c.value) << int(c.high) << " " << int(c.low);
  }
  SetHidPlatform(nullptr);
}

// A reply whose byte 0 is 2 rather than 3 is refused, and the status keeps its value.
TEST(ReceiverReplies, ReplyMustCarryReportThree) {
  FixedReplyPlatform fixed({2, 29, 0, 0x20});
  SetHidPlatform(&fixed);
  uint8_t status = 0x77;
  EXPECT_FALSE(GetPairStatus("fixed", &status));
  EXPECT_EQ(status, 0x77);
  SetHidPlatform(nullptr);
}

}  // namespace
