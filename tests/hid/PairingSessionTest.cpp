// The pairing session every front end drives: what reaches the receiver for each of its
// steps under the wizard's, the console's and duetctl's policies, written once here; the
// page and tool tests keep only what they show.
#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

#include "Hid_par2402.h"
#include "PairingSession.h"
#include "ReceiverFrames.h"
#include "ReceiverLock.h"
#include "SimFixture.h"

namespace {

using Front = PairFront;

// CommandLine breaks out of the switch and so shares the final return with any value outside the
// enum.
const char* NameOf(Front front) {
  switch (front) {
    case Front::Wizard:
      return "wizard";
    case Front::Console:
      return "console";
    case Front::CommandLine:
      break;
  }
  return "duetctl";
}

constexpr DeviceKind kMouse = DeviceKind::Mouse;
constexpr DeviceKind kKeyboard = DeviceKind::Keyboard;

// Each test plugs a receiver, builds sessions on it and reads back, as text, the frames the
// simulated model received.
class Session : public SimPlatformTest {
 protected:
  // A receiver on `usagePage` with the model's power-on memory (flags 0x01, angle 0x40).
  void Plug(uint16_t usagePage) {
    // family comes from the usage page, so 0xFF01, 0xFF02 and 0xFF03 each choose how the session
    // talks to this receiver.
    path = platform.PlugReceiver(usagePage);
    model = platform.Receiver(path);
    family = ReceiverFamilyOf(usagePage);
  }
  // A session of `front` on the receiver plugged last, as its channel would make it (in
  // `family` when given); the one made before goes.
  PairingSession& NewSession(Front front, std::optional<ReceiverFamily> as = std::nullopt) {
    // The session is destroyed before the lock it was given by reference is replaced; building the
    // new lock first would leave the old session holding a dangling reference.
    made.reset();
    lock = std::make_unique<ReceiverLock>(path);
    made = std::make_unique<PairingSession>(path, as.value_or(family), PolicyOf(front), *lock);
    return *made;
  }
  void TearDown() override {
    // Same order as in NewSession: the session goes before the lock it refers to, and both go
    // before the platform they use is torn down.
    made.reset();
    lock.reset();
    SimPlatformTest::TearDown();
  }
  // Clearing after reading means each expectation sees only the frames sent since the previous
  // call.
  QStringList TakeFrames() {
    QStringList described;
    for (const auto& frame : model->ReceivedFrames()) described << DescribeFrame(frame);
    model->ClearReceivedFrames();
    return described;
  }

  QString path;
  // Owned by the platform; it is set again at every Plug, because Unplug and a new Plug give a
  // different receiver.
  ReceiverModel* model = nullptr;
  ReceiverFamily family = ReceiverFamily::None;
  std::unique_ptr<ReceiverLock> lock;
  std::unique_ptr<PairingSession> made;
};

TEST_F(Session, StartSendsWhatEachFrontEndOpensPairingWith) {
  struct Case {
    Front front;
    uint16_t page;
    DeviceKind kind;
    int angleCode;
    QStringList frames;
  };
  // From power-on flags 0x01 the wizard writes 0x09 for a mouse and 0x11 for a keyboard, and the
  // angle byte is 0x40 plus the code, so code 3 gives 28=43 and code -1 writes no angle.
  const Case cases[] = {
      {Front::Wizard,
       0xFF02,
       kMouse,
       3,
       {"read 25", "write 25=09", "start 1", "read 28", "write 28=43"}},
      {Front::Wizard, 0xFF03, kKeyboard, -1, {"read 25", "write 25=11", "start 2"}},
      {Front::Wizard, 0xFF01, kMouse, 1, {"v1start", "read 28", "write 28=41"}},
      {Front::Wizard, 0xFF02, kMouse, -1, {"read 25", "write 25=09", "start 1"}},
      // The console's receiver list switched the flags on; a first-generation pairing is
      // told apart by the ID read at its start.
      {Front::Console, 0xFF02, kMouse, 0, {"start 1", "read 28", "write 28=40"}},
      {Front::Console, 0xFF01, kMouse, -1, {"read 32", "v1start"}},
      {Front::CommandLine, 0xFF03, kKeyboard, -1, {"read 25", "write 25=11", "start 2"}},
      {Front::CommandLine, 0xFF01, kMouse, 2, {"read 32", "v1start", "read 28", "write 28=42"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << NameOf(c.front) << " " << std::hex << c.page);
    Plug(c.page);
    PairingSession& session = NewSession(c.front);
    const PairingSession::StartResult start = session.Start(c.kind, c.angleCode);
    EXPECT_TRUE(start.started);
    EXPECT_FALSE(start.refused);
    EXPECT_EQ(TakeFrames(), c.frames);
    EXPECT_TRUE(session.Open(c.kind));
    EXPECT_TRUE(model->PairingOpen(c.kind));
    // A baseline exists only after a 0xFF01 start under a policy with baselineAtStart, which
    // matches the read 32 in the frames above.
    EXPECT_EQ(session.Baseline().has_value(),
              c.page == 0xFF01 && PolicyOf(c.front).baselineAtStart);
    platform.Unplug(path);
  }
}

TEST_F(Session,
       StartRefusesAKeyboardOnAFirstGenerationReceiverAndSendsAnUnknownFamilyOnlyTheAngle) {
  Plug(0xFF01);
  PairingSession& session = NewSession(Front::Wizard);
  // The refusal comes before anything is sent or locked, so no frames are sent and the receiver
  // stays unlocked.
  const PairingSession::StartResult refused = session.Start(kKeyboard);
  EXPECT_TRUE(refused.refused);
  EXPECT_FALSE(session.AnyOpen());
  EXPECT_TRUE(TakeFrames().isEmpty());
  EXPECT_FALSE(platform.Locked(path));

  // A record whose usage-page text names no family still gets the model's angle.
  PairingSession& unknown = NewSession(Front::Wizard, ReceiverFamily::None);
  // With family None nothing is started, yet the angle is written; SensorAngleCode(180) gives the
  // code that becomes 28=42.
  const PairingSession::StartResult none = unknown.Start(kMouse, SensorAngleCode(180));
  EXPECT_FALSE(none.started);
  EXPECT_EQ(TakeFrames(), QStringList({"read 28", "write 28=42"}));
  EXPECT_FALSE(unknown.AnyOpen());
}

TEST_F(Session, ResetStopsEverythingAndLearnsTheBaseline) {
  Plug(0xFF02);
  // Flags 0x19 show both clears at work: 0x19 without 0x08 leaves 0x11, then without 0x10 leaves
  // 0x01, each preceded by a fresh read.
  model->SetMemory(kPairFlagsAddress, 0x19);
  PairingSession& session = NewSession(Front::Wizard);
  PairingSession::ResetResult reset = session.Reset();
  EXPECT_TRUE(reset.sent);
  EXPECT_EQ(TakeFrames(), QStringList({"stop 1", "stop 2", "read 25", "write 25=11", "read 25",
                                       "write 25=01", "read 32"}));
  EXPECT_EQ(reset.mouseId, model->MouseId());
  EXPECT_EQ(session.Baseline(), model->MouseId());

  // An ID that cannot be read leaves the baseline unknown, and says why.
  model->InjectFault(7, ReceiverFault::NoAnswer);
  reset = session.Reset();
  EXPECT_FALSE(reset.mouseId);
  EXPECT_FALSE(session.Baseline());
  // A receiver that cannot be opened reports the open error, here EACCES, in the reset's trouble.
  platform.Interface(path)->permissionDenied = true;
  reset = session.Reset();
  EXPECT_EQ(reset.trouble.openError, EACCES);

  // First-generation receivers are only asked for the ID, and a session of no family sends nothing
  // at all.
  Plug(0xFF01);
  EXPECT_EQ(NewSession(Front::Wizard).Reset().mouseId, model->MouseId());
  EXPECT_EQ(TakeFrames(), QStringList({"read 32"}));
  EXPECT_FALSE(NewSession(Front::Wizard, ReceiverFamily::None).Reset().sent);
  EXPECT_TRUE(TakeFrames().isEmpty());
}

TEST_F(Session, OneStatusReadServesBothKindsAndOnlyTheConsoleAndDuetctlReadThePairedId) {
  for (const Front front : {Front::Wizard, Front::Console}) {
    SCOPED_TRACE(NameOf(front));
    Plug(0xFF02);
    PairingSession& session = NewSession(front);
    session.Start(kMouse);
    session.Start(kKeyboard);
    TakeFrames();
    // Both kinds are open, yet one status read decides for both of them.
    PairingSession::TickResult tick = session.Tick();
    EXPECT_EQ(TakeFrames(), QStringList({"status"}));
    EXPECT_EQ(tick.status, 0x11);
    EXPECT_EQ(tick.Of(kMouse).decision, PairDecision::KeepPolling);
    EXPECT_EQ(tick.Of(kKeyboard).decision, PairDecision::KeepPolling);

    model->BringIntoRange(kMouse);
    tick = session.Tick();
    EXPECT_EQ(tick.Of(kMouse).decision, PairDecision::Paired);
    EXPECT_FALSE(session.Open(kMouse));
    EXPECT_TRUE(session.Open(kKeyboard));
    // Only the console, of these two front ends, follows a pairing with read 32 to report the
    // paired ID; the wizard reports the pairing without an ID.
    if (front == Front::Console) {
      EXPECT_EQ(TakeFrames(), QStringList({"status", "read 32"}));
      EXPECT_EQ(tick.Of(kMouse).pairedId, model->MouseId());
    } else {
      EXPECT_EQ(TakeFrames(), QStringList({"status"}));
      EXPECT_FALSE(tick.Of(kMouse).pairedId);
    }
    // A status that cannot be read decides nothing.
    model->InjectFault(29, ReceiverFault::NoAnswer, 1);
    tick = session.Tick();
    EXPECT_FALSE(tick.status);
    EXPECT_TRUE(tick.Of(kKeyboard).open);
    EXPECT_EQ(tick.Of(kKeyboard).decision, PairDecision::KeepPolling);
    EXPECT_FALSE(tick.Of(kMouse).open);
    platform.Unplug(path);
  }
}

TEST_F(Session, FirstGenerationTicksReopenOrEndAsThePolicySays) {
  for (const Front front : {Front::Wizard, Front::Console}) {
    SCOPED_TRACE(NameOf(front));
    Plug(0xFF01);
    PairingSession& session = NewSession(front);
    session.Reset();
    session.Start(kMouse);
    TakeFrames();
    // Advancing by exactly the pairing window ends the first-generation window before the next
    // tick.
    model->AdvanceTime(ReceiverModel::kV1PairingWindowMs);
    PairingSession::TickResult tick = session.Tick();
    if (front == Front::Wizard) {
      EXPECT_EQ(tick.Of(kMouse).decision, PairDecision::Reopen);
      // The wizard's policy reopens an expired window with v1stop then v1start and keeps the mouse
      // open.
      EXPECT_EQ(TakeFrames(), QStringList({"v1status", "read 32", "v1stop", "v1start"}));
      EXPECT_TRUE(session.Open(kMouse));
      model->BringIntoRange(kMouse);
      tick = session.Tick();
      EXPECT_EQ(tick.Of(kMouse).decision, PairDecision::Paired);
      EXPECT_EQ(tick.Of(kMouse).pairedId, model->MouseId());
      // The baseline moves to the newly paired ID, so a later pairing must bring in a different ID
      // before it counts as paired.
      EXPECT_EQ(session.Baseline(), model->MouseId());  // the next pairing needs another
      EXPECT_EQ(TakeFrames(), QStringList({"v1status", "read 32", "v1stop"}));
    } else {
      // The console ends the same expiry with Failed; the same frames go out except the reopening
      // v1start.
      EXPECT_EQ(tick.Of(kMouse).decision, PairDecision::Failed);
      EXPECT_EQ(TakeFrames(), QStringList({"v1status", "read 32", "v1stop"}));
    }
    EXPECT_FALSE(session.AnyOpen());
    platform.Unplug(path);
  }
}

TEST_F(Session, StopTakesTheReceiverOutOfPairingAsEachFrontEndDoes) {
  struct Case {
    Front front;
    uint16_t page;
    DeviceKind kind;
    QStringList frames;
  };
  // Flags 0x18 show which bit each stop clears: a mouse stop leaves 0x10 and a keyboard stop
  // leaves 0x08.
  const Case cases[] = {
      // The wizard's Back: both kinds stopped, its own flag off (0x18 keeps the other).
      {Front::Wizard, 0xFF03, kMouse, {"stop 1", "stop 2", "read 25", "write 25=10"}},
      {Front::Wizard, 0xFF02, kKeyboard, {"stop 1", "stop 2", "read 25", "write 25=08"}},
      {Front::Wizard, 0xFF01, kMouse, {"v1stop"}},
      // A keyboard's stops go out whatever the family.
      {Front::Wizard, 0xFF01, kKeyboard, {"stop 1", "stop 2", "read 25", "write 25=08"}},
      {Front::CommandLine, 0xFF02, kMouse, {"stop 1", "read 25", "write 25=10"}},
      {Front::Console, 0xFF02, kKeyboard, {"stop 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << NameOf(c.front) << " " << std::hex << c.page);
    Plug(c.page);
    model->SetMemory(kPairFlagsAddress, 0x18);
    PairingSession& session = NewSession(c.front);
    session.Start(c.kind);
    TakeFrames();
    session.Stop(c.kind);
    EXPECT_EQ(TakeFrames(), c.frames);
    EXPECT_FALSE(session.AnyOpen());
    EXPECT_FALSE(platform.Locked(path));
    platform.Unplug(path);
  }
  // A mouse on a receiver of no known family is sent nothing.
  Plug(0xFF02);
  // With no family a mouse stop has no command to send, so the receiver gets nothing.
  NewSession(Front::Wizard, ReceiverFamily::None).Stop(kMouse);
  EXPECT_TRUE(TakeFrames().isEmpty());
}

// What paired since the last poll is reported and left alone; what may still pair is stopped,
// only that kind: the other may be another program's.
TEST_F(Session, EndStopsOnlyWhatMayStillBePairing) {
  struct Case {
    Front front;
    uint16_t page;
    DeviceKind kind;
    bool pairedMeanwhile;
    QStringList frames;
  };
  // Flags start at 0, so a flag clear still reads and writes 25=00; a kind found paired in the
  // status is not stopped.
  const Case cases[] = {
      {Front::Wizard, 0xFF02, kMouse, false, {"status", "stop 1", "read 25", "write 25=00"}},
      {Front::Wizard, 0xFF02, kKeyboard, true, {"status"}},
      {Front::Wizard, 0xFF01, kMouse, false, {"v1stop"}},
      {Front::Console, 0xFF03, kKeyboard, false, {"status", "stop 2"}},
      {Front::CommandLine, 0xFF02, kKeyboard, true, {"status", "read 41"}},
      {Front::CommandLine, 0xFF02, kMouse, false, {"status", "stop 1", "read 25", "write 25=00"}},
      {Front::CommandLine, 0xFF01, kMouse, true, {"read 32", "v1stop"}},
      {Front::CommandLine, 0xFF01, kMouse, false, {"read 32", "v1stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << NameOf(c.front) << " " << std::hex << c.page << " "
                                    << int(c.kind) << (c.pairedMeanwhile ? " paired" : ""));
    Plug(c.page);
    model->SetMemory(kPairFlagsAddress, 0);
    PairingSession& session = NewSession(c.front);
    session.Start(c.kind);
    if (c.pairedMeanwhile) {
      ASSERT_TRUE(model->BringIntoRange(c.kind));
    }
    TakeFrames();
    const bool readIds = c.front == Front::CommandLine;
    const PairingSession::EndResult end = session.End(readIds);
    EXPECT_EQ(TakeFrames(), c.frames);
    EXPECT_EQ(end.Of(c.kind).decision,
              c.pairedMeanwhile ? PairDecision::Paired : PairDecision::KeepPolling);
    if (c.pairedMeanwhile && readIds) {
      EXPECT_EQ(end.Of(c.kind).pairedId, c.kind == kMouse ? model->MouseId() : model->KeyboardId());
    }
    EXPECT_FALSE(model->PairingOpen(c.kind));
    EXPECT_FALSE(session.AnyOpen());
    EXPECT_FALSE(platform.Locked(path));
    platform.Unplug(path);
  }
}

TEST_F(Session, TheTimeLimitStopsCurrentPairingsOnly) {
  Plug(0xFF02);
  PairingSession& session = NewSession(Front::Console);
  // The console's limit is 15000 ms; Expire reports, per kind, whether it stopped something.
  EXPECT_EQ(session.Policy().timeLimitMs, 15000);
  session.Start(kMouse);
  session.Start(kKeyboard);
  TakeFrames();
  EXPECT_EQ(session.Expire(), (std::array<bool, 2>{true, true}));
  EXPECT_EQ(TakeFrames(), QStringList({"stop 1", "stop 2"}));
  EXPECT_FALSE(session.AnyOpen());

  Plug(0xFF01);
  PairingSession& first = NewSession(Front::Console);
  first.Start(kMouse);
  TakeFrames();
  // First-generation pairings are not stopped by the time limit: nothing is sent and the mouse
  // stays open.
  EXPECT_EQ(first.Expire(), (std::array<bool, 2>{false, false}));
  EXPECT_TRUE(TakeFrames().isEmpty());
  EXPECT_TRUE(first.Open(kMouse));
}

TEST_F(Session, HoldsTheLockWhileSomethingPairsAndNeverWaitsForIt) {
  Plug(0xFF02);
  PairingSession& session = NewSession(Front::CommandLine);
  // The first start takes the receiver lock without waiting; busy stays false when no one else
  // holds it.
  EXPECT_FALSE(session.Start(kMouse).busy);
  EXPECT_TRUE(platform.Locked(path));
  session.Start(kKeyboard);
  model->BringIntoRange(kMouse);
  session.Tick();
  // Pairing the mouse does not free the lock while the keyboard is still open; the second pairing
  // frees it.
  EXPECT_TRUE(platform.Locked(path));  // the keyboard still pairs
  model->BringIntoRange(kKeyboard);
  session.Tick();
  EXPECT_FALSE(platform.Locked(path));

  // Once another holder has the lock, Start reports busy but still sends the start, so started is
  // true.
  HidLockAttempt other = platform.TryLockInterface(path);
  ASSERT_TRUE(other.lock);
  const PairingSession::StartResult busy = session.Start(kMouse);
  EXPECT_TRUE(busy.busy);
  EXPECT_TRUE(busy.started);  // paired all the same, as it always was
}

TEST_F(Session, AReceiverThatHangsIsToldApartFromOneThatRefuses) {
  Plug(0xFF02);
  // With a hang time set, a hung transfer is reported as timedOut, while a receiver that gives no
  // answer is not.
  platform.SetHangTime(100);
  PairingSession& session = NewSession(Front::CommandLine);
  session.Start(kMouse);
  model->InjectFault(29, ReceiverFault::Hang, 1);
  EXPECT_TRUE(session.Tick().trouble.timedOut);
  model->InjectFault(29, ReceiverFault::NoAnswer, 1);
  const PairingSession::TickResult refused = session.Tick();
  EXPECT_FALSE(refused.status);
  EXPECT_FALSE(refused.trouble.timedOut);
  // A status that could not be read leaves the mouse open, so polling can go on.
  EXPECT_TRUE(session.Open(kMouse));
}

// Each result carries why its own transfers failed: the start command that went out after a
// pair flag that timed out does not hide the time-out, and a later transfer never rewrites
// a result already made.
TEST_F(Session, AStartSaysWhyItsFirstFailedCommandFailed) {
  Plug(0xFF03);
  platform.SetHangTime(100);
  PairingSession& session = NewSession(Front::CommandLine);
  // Only the flag's read hangs; the start command after it still goes out, and the result keeps
  // the hang's timedOut.
  model->InjectFault(7, ReceiverFault::Hang, 1);  // the flag's read
  const PairingSession::StartResult start = session.Start(kKeyboard);
  EXPECT_FALSE(start.started);
  EXPECT_TRUE(start.trouble.failed);
  EXPECT_TRUE(start.trouble.timedOut);
  EXPECT_TRUE(model->PairingOpen(kKeyboard));  // the start itself went out
  // start is a copy of the result already returned, so the later failed tick, whose trouble is an
  // open error, changes none of its fields and its openError stays 0.
  platform.Interface(path)->permissionDenied = true;
  EXPECT_FALSE(session.Tick().status);
  EXPECT_TRUE(start.trouble.timedOut);
  EXPECT_EQ(start.trouble.openError, 0);
}

}  // namespace
