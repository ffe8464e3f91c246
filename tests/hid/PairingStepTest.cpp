// The pairing step every front end shares: the status decoder and the decisions, as tables,
// under each front end's policy; and the reads and commands of one tick on a simulated
// receiver.
#include <gtest/gtest.h>

#include "Hid_par2402.h"
#include "PairingStep.h"
#include "SimFixture.h"

namespace {

constexpr PairDecision kPoll = PairDecision::KeepPolling;
constexpr PairDecision kPaired = PairDecision::Paired;
constexpr PairDecision kFailed = PairDecision::Failed;
constexpr PairDecision kReopen = PairDecision::Reopen;

// Only the three pages 0xFF01 to 0xFF03 name a family. Each is checked both as a number and as its
// four-digit upper-case text, and every other page, such as 0xFF04 or 0xFFA0, gives None.
TEST(ReceiverFamilyOf, UsagePagesAndTheirTexts) {
  const std::tuple<uint16_t, const char*, ReceiverFamily> cases[] = {
      {0xFF01, "FF01", ReceiverFamily::FirstGeneration},
      {0xFF02, "FF02", ReceiverFamily::Current},
      {0xFF03, "FF03", ReceiverFamily::Current},
      {0xFFA0, "FFA0", ReceiverFamily::None},
      {0xFF04, "FF04", ReceiverFamily::None},
      {0x0001, "0001", ReceiverFamily::None},
  };
  for (const auto& [page, text, family] : cases) {
    EXPECT_EQ(ReceiverFamilyOf(page), family) << text;
    EXPECT_EQ(ReceiverFamilyOf(QString::fromLatin1(text)), family) << text;
  }
  // The record holds the text as the search wrote it: nothing else names a family.
  for (const char* text : {"ff02", "FF2", " FF02", "", "0xFF02"})
    EXPECT_EQ(ReceiverFamilyOf(QString::fromLatin1(text)), ReceiverFamily::None) << text;
}

// The status byte holds two two-bit states: the mouse's in bits 4-5 and the keyboard's in bits
// 0-1. So 0x21 reads as mouse 2 (Paired) and keyboard 1 (Pairing). States 1 and 3 both decode as
// Pairing.
TEST(DecodePairState, OnlyTheKindsTwoBitsCount) {
  struct Case {
    uint8_t status;
    PairState mouse, keyboard;
  };
  const Case cases[] = {
      {0x00, PairState::Idle, PairState::Idle},
      {0x11, PairState::Pairing, PairState::Pairing},
      {0x22, PairState::Paired, PairState::Paired},
      {0x30, PairState::Pairing, PairState::Idle},  // state 3 still has its pairing bit
      {0x21, PairState::Paired, PairState::Pairing},
      {0x23, PairState::Paired, PairState::Pairing},
      {0x12, PairState::Pairing, PairState::Paired},
      {0x03, PairState::Idle, PairState::Pairing},
      {0xC2, PairState::Idle, PairState::Paired},  // bits 2-3 and 6-7 are nobody's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodePairState(c.status, DeviceKind::Mouse), c.mouse) << int(c.status);
    EXPECT_EQ(DecodePairState(c.status, DeviceKind::Keyboard), c.keyboard) << int(c.status);
  }
}

// Each row is decided under all three policies. Only an exact state 2 for the asked kind pairs:
// 0x30 is mouse state 3 and keeps polling, and the other kind's bits never matter. An idle state
// keeps the wizard polling but fails the console and the command line.
TEST(DecideCurrentTick, PairedOnStateTwoOnlyAndIdleAsThePolicySays) {
  struct Case {
    std::optional<uint8_t> status;
    DeviceKind kind;
    PairDecision wizard, console, commandLine;
  };
  const Case cases[] = {
      {0x10, DeviceKind::Mouse, kPoll, kPoll, kPoll},
      {0x30, DeviceKind::Mouse, kPoll, kPoll, kPoll},
      {0x20, DeviceKind::Mouse, kPaired, kPaired, kPaired},
      {0x21, DeviceKind::Mouse, kPaired, kPaired, kPaired},
      {0x22, DeviceKind::Mouse, kPaired, kPaired, kPaired},
      {0x02, DeviceKind::Mouse, kPoll, kFailed, kFailed},  // the mouse dropped out
      {0x01, DeviceKind::Keyboard, kPoll, kPoll, kPoll},
      {0x03, DeviceKind::Keyboard, kPoll, kPoll, kPoll},
      {0x02, DeviceKind::Keyboard, kPaired, kPaired, kPaired},
      {0x12, DeviceKind::Keyboard, kPaired, kPaired, kPaired},
      {0x20, DeviceKind::Keyboard, kPoll, kFailed, kFailed},
      {std::nullopt, DeviceKind::Mouse, kPoll, kPoll, kPoll},  // no answer decides nothing
  };
  for (const Case& c : cases) {
    // A missing status prints as -1 in the failure message, a value no status byte can take.
    const int status = c.status ? *c.status : -1;
    EXPECT_EQ(DecideCurrentTick(c.status, c.kind, kWizardPairPolicy), c.wizard) << status;
    EXPECT_EQ(DecideCurrentTick(c.status, c.kind, kConsolePairPolicy), c.console) << status;
    EXPECT_EQ(DecideCurrentTick(c.status, c.kind, kCommandLinePairPolicy), c.commandLine) << status;
  }
}

// A tick pairs only when the read ID differs from a known baseline, and a changed ID wins even
// when the value has dropped to 0. A value of 0 with no change reopens under the wizard policy but
// fails under the console one. If the ID read failed, nothing is decided and the baseline stays.
// If the baseline is unknown, the read ID becomes it.
TEST(DecideFirstGenerationTick, AChangedIdIsTheOnlySuccess) {
  struct Case {
    std::optional<uint16_t> value;
    std::optional<uint32_t> id, baseline;
    PairDecision wizard, console;
    std::optional<uint32_t> nextBaseline;
  };
  const Case cases[] = {
      {5, 7, 7, kPoll, kPoll, 7},
      {0, 7, 7, kReopen, kFailed, 7},  // the window closed without a new mouse
      {5, 8, 7, kPaired, kPaired, 8},  // the new mouse's ID is the next baseline
      {0, 8, 7, kPaired, kPaired, 8},  // a changed ID wins over a closed window
      {0, 0, 0xFFFFFFFF, kPaired, kPaired, 0},
      {5, 9, std::nullopt, kPoll, kPoll, 9},  // an unknown baseline is learnt, not a change
      {0, 9, std::nullopt, kReopen, kFailed, 9},
      {std::nullopt, std::nullopt, 7, kPoll, kPoll, 7},  // reads that failed tell nothing
      {0, std::nullopt, 7, kPoll, kPoll, 7},
      {5, std::nullopt, std::nullopt, kPoll, kPoll, std::nullopt},
  };
  for (const Case& c : cases) {
    const FirstGenerationReading reading{c.value, c.id};
    const FirstGenerationStep wizard =
        DecideFirstGenerationTick(reading, c.baseline, kWizardPairPolicy);
    const FirstGenerationStep console =
        DecideFirstGenerationTick(reading, c.baseline, kConsolePairPolicy);
    const FirstGenerationStep commandLine =
        DecideFirstGenerationTick(reading, c.baseline, kCommandLinePairPolicy);
    // Absent fields print as -1. qint64 keeps an ID of 0xFFFFFFFF positive, where an int would
    // print -1.
    const QString row = QStringLiteral("value %1 id %2 baseline %3")
                            .arg(c.value ? int(*c.value) : -1)
                            .arg(c.id ? qint64(*c.id) : -1)
                            .arg(c.baseline ? qint64(*c.baseline) : -1);
    EXPECT_EQ(wizard.decision, c.wizard) << row.toStdString();
    EXPECT_EQ(console.decision, c.console) << row.toStdString();
    // The command line is held to the wizard's column, so the table needs no third decision; its
    // baseline goes unchecked.
    EXPECT_EQ(commandLine.decision, c.wizard) << row.toStdString();
    EXPECT_EQ(wizard.baseline, c.nextBaseline) << row.toStdString();
    EXPECT_EQ(console.baseline, c.nextBaseline) << row.toStdString();
  }
}

// Runs one tick's reads and commands against a simulated receiver that Plug attaches.
class PairingTick : public SimPlatformTest {
 protected:
  // Returns byte 2 of each frame received since the last call, then clears them. Each call
  // therefore sees only newer frames, and a bare call discards setup traffic.
  std::vector<uint8_t> Commands() {
    std::vector<uint8_t> commands;
    for (const auto& frame : receiver->ReceivedFrames()) commands.push_back(frame[2]);
    receiver->ClearReceivedFrames();
    return commands;
  }
  void Plug(uint16_t page) {
    path = platform.PlugReceiver(page);
    receiver = platform.Receiver(path);
  }
  QString path;
  ReceiverModel* receiver = nullptr;
};

TEST_F(PairingTick, FirstGenerationReadsTheIdOnlyAfterTheValue) {
  Plug(0xFF01);
  ASSERT_TRUE(StartV1Pairing(path));
  Commands();
  // A good tick sends command 26 and then command 7, and after a start the value read is non-zero.
  FirstGenerationReading reading = ReadFirstGenerationTick(path);
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{26, 7}));
  EXPECT_EQ(reading.mouseId, receiver->MouseId());
  EXPECT_NE(reading.value.value_or(0), 0);

  // With command 26 unanswered once, the tick stops there: command 7 is never sent and both fields
  // stay empty.
  receiver->InjectFault(26, ReceiverFault::NoAnswer, 1);
  reading = ReadFirstGenerationTick(path);
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{26}));
  EXPECT_FALSE(reading.value || reading.mouseId);
}

TEST_F(PairingTick, FirstGenerationDecisionsSendWhatTheySay) {
  Plug(0xFF01);
  // Reopen stops the window (11) and starts it again (9), Paired and Failed only stop it, and
  // KeepPolling sends nothing. The four run in turn on one receiver.
  const std::pair<PairDecision, std::vector<uint8_t>> cases[] = {
      {kPoll, {}}, {kReopen, {11, 9}}, {kPaired, {11}}, {kFailed, {11}}};
  for (const auto& [decision, commands] : cases) {
    CarryOutFirstGenerationDecision(path, decision);
    EXPECT_EQ(Commands(), commands) << int(decision);
  }
}

// A current-family read is a single command 29 returning the status byte. Answered once with the
// wrong command, it yields nullopt, yet each read still sent exactly one frame.
TEST_F(PairingTick, CurrentReadIsOneStatusRequest) {
  Plug(0xFF02);
  ASSERT_TRUE(StartPairing(path, DeviceKind::Keyboard));
  Commands();
  EXPECT_EQ(ReadCurrentTick(path), receiver->StatusByte());
  receiver->InjectFault(29, ReceiverFault::WrongCommand, 1);
  EXPECT_EQ(ReadCurrentTick(path), std::nullopt);
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{29, 29}));
}

}  // namespace
