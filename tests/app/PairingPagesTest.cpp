// The mouse and keyboard pairing pages against simulated receivers of both families.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QThread>
#include <QTimer>

#include "EnableTimer.h"
#include "Hid_par2402.h"

#include "WizardFixture.h"

namespace {

TEST(PairingStatus, AngleCodes) {
  const std::pair<int, int> angles[] = {{0, 0},   {90, 1},   {180, 2}, {270, 3},
                                        {45, -1}, {-90, -1}, {360, -1}};
  for (const auto& [degrees, code] : angles) EXPECT_EQ(SensorAngleCode(degrees), code) << degrees;
}

class PairingPage : public WizardFixture {
 protected:
  // A wizard on one receiver of `usagePage`, its pairing record filled, frames cleared.
  QString Start(uint16_t usagePage) {
    path = PlugReceiver(usagePage);
    model = Model(path);
    model->SetMemory(kPairFlagsAddress, 0);
    model->SetMemory(kSensorAngleAddress, 0);
    MakeMain();
    MakeMousePair();
    MakeMouseCheck();
    MakeKeyboardPair();
    MakeKeyboardCheck();
    StartWizard();
    dialogs.clear();
    ClearFrames();
    return path;
  }
  QStringList TakeFrames() {
    Settle();
    QStringList frames = Frames(path);
    model->ClearReceivedFrames();
    return frames;
  }
  void ShowMousePage(int angle = 270) {
    wizard->pairInformation.sensorAngle = angle;
    MainForm->HandOverTo(MousePairForm);
    Settle();
  }

  QString path;
  ReceiverModel* model = nullptr;
};

TEST_F(PairingPage, CurrentMouseFlowPollsUntilPaired) {
  Start(0xFF02);
  MainForm->move(140, 90);
  ShowMousePage(270);
  EXPECT_EQ(MousePairForm->pos(), QPoint(140, 90));
  EXPECT_EQ(TakeFrames(),
            QStringList({"read 25", "write 25=08", "start 1", "read 28", "write 28=03"}));
  EXPECT_TRUE(MousePairForm->tm_GetPairStatus.isActive());
  EXPECT_EQ(MousePairForm->tm_GetPairStatus.interval(), 1000);
  EXPECT_FALSE(MousePairForm->tm_GetV1PairStatus.isActive());

  MousePairForm->tm_GetPairStatusTimer();

  Settle();
  EXPECT_EQ(TakeFrames(), QStringList({"status"}));
  EXPECT_TRUE(MousePairForm->isVisible());

  // A reply that does not arrive is a tick in which the pairing goes on.
  model->BringIntoRange(DeviceKind::Mouse);
  model->InjectFault(29, ReceiverFault::NoAnswer, 1);
  MousePairForm->tm_GetPairStatusTimer();
  Settle();
  EXPECT_TRUE(MousePairForm->isVisible());
  EXPECT_TRUE(MousePairForm->tm_GetPairStatus.isActive());

  MousePairForm->tm_GetPairStatusTimer();

  Settle();
  EXPECT_FALSE(MousePairForm->isVisible());
  EXPECT_FALSE(MousePairForm->tm_GetPairStatus.isActive());
  EXPECT_TRUE(MouseCheckForm->isVisible());
  // Left as they are on success: the flag and the receiver's pairing mode.
  EXPECT_EQ(model->Memory(kPairFlagsAddress) & 0x08, 0x08);
}

TEST_F(PairingPage, FirstGenerationRestartsOnAClosedWindowAndSucceedsOnANewId) {
  Start(0xFF01);
  const uint32_t before = model->MouseId();
  ShowMousePage(90);
  EXPECT_EQ(TakeFrames(), QStringList({"v1start", "read 28", "write 28=01"}));
  EXPECT_TRUE(MousePairForm->tm_GetV1PairStatus.isActive());
  EXPECT_FALSE(MousePairForm->tm_GetPairStatus.isActive());

  MousePairForm->tm_GetV1PairStatusTimer();

  Settle();
  EXPECT_EQ(TakeFrames(), QStringList({"v1status", "read 32"}));

  model->AdvanceTime(ReceiverModel::kV1PairingWindowMs);
  MousePairForm->tm_GetV1PairStatusTimer();
  Settle();
  EXPECT_EQ(TakeFrames(), QStringList({"v1status", "read 32", "v1stop", "v1start"}));
  EXPECT_TRUE(MousePairForm->isVisible());

  // A failed ID read tells nothing, even with the window closed.
  model->AdvanceTime(ReceiverModel::kV1PairingWindowMs);
  model->InjectFault(7, ReceiverFault::NoAnswer, 1);
  MousePairForm->tm_GetV1PairStatusTimer();
  Settle();
  EXPECT_EQ(TakeFrames(), QStringList({"v1status", "read 32"}));
  MousePairForm->tm_GetV1PairStatusTimer();  // restarts the closed window
  TakeFrames();

  ASSERT_TRUE(model->BringIntoRange(DeviceKind::Mouse));
  const uint32_t paired = model->MouseId();
  ASSERT_NE(paired, before);
  MousePairForm->tm_GetV1PairStatusTimer();
  Settle();
  EXPECT_EQ(TakeFrames(), QStringList({"v1status", "read 32", "v1stop"}));
  EXPECT_EQ(wizard->pairInformation.mouseID, paired);
  EXPECT_TRUE(MouseCheckForm->isVisible());
  EXPECT_FALSE(MousePairForm->isVisible());
  EXPECT_FALSE(MousePairForm->tm_GetV1PairStatus.isActive());

  // The new ID is the baseline of the next pairing: it alone is no success.
  MouseCheckForm->hide();
  MousePairForm->show();
  TakeFrames();
  MousePairForm->tm_GetV1PairStatusTimer();
  Settle();
  EXPECT_TRUE(MousePairForm->isVisible());
  model->BringIntoRange(DeviceKind::Mouse);
  MousePairForm->tm_GetV1PairStatusTimer();
  Settle();
  EXPECT_FALSE(MousePairForm->isVisible());
}

TEST_F(PairingPage, UnknownBaselineIsReplacedByTheFirstRead) {
  Start(0xFF01);
  // The main page's reset could not read the ID: no ID the receiver reports may match it.
  model->InjectFault(7, ReceiverFault::NoAnswer, 1);
  MainForm->ResetReceiverState();
  Settle();
  ASSERT_FALSE(wizard->pairInformation.mouseID);
  ShowMousePage();
  MousePairForm->tm_GetV1PairStatusTimer();
  Settle();
  EXPECT_TRUE(MousePairForm->isVisible());
  EXPECT_EQ(wizard->pairInformation.mouseID, model->MouseId());
}

TEST_F(PairingPage, OddAngleSendsNoAngleAndShowingAgainSendsAgain) {
  Start(0xFF03);
  ShowMousePage(45);
  const QStringList first = TakeFrames();
  EXPECT_EQ(first, QStringList({"read 25", "write 25=08", "start 1"}));
  MousePairForm->hide();
  MousePairForm->show();
  EXPECT_EQ(TakeFrames(), first);
}

TEST_F(PairingPage, BackStopsInOrderAndReturnsHere) {
  Start(0xFF03);
  ShowMousePage();
  MousePairForm->move(33, 44);
  model->SetMemory(kPairFlagsAddress, 0x18);
  TakeFrames();
  static_cast<QAbstractButton*>(Child(MousePairForm, "advspbtn_Back"))->click();
  Settle();
  EXPECT_EQ(TakeFrames(), QStringList({"stop 1", "stop 2", "read 25", "write 25=10"}));
  EXPECT_FALSE(MousePairForm->isVisible());
  EXPECT_FALSE(MousePairForm->tm_GetPairStatus.isActive());
  EXPECT_FALSE(IsPageTransparent(MainForm));
  EXPECT_EQ(MainForm->pos(), QPoint(33, 44));
}

// duetctl and the console find the receiver busy while a page pairs; a receiver that
// another program holds is paired all the same, without waiting for it.
TEST_F(PairingPage, HoldsTheReceiverLockWhilePairingWhenItIsFree) {
  Start(0xFF02);
  ShowMousePage();
  EXPECT_TRUE(platform.Locked(path));
  model->BringIntoRange(DeviceKind::Mouse);
  MousePairForm->tm_GetPairStatusTimer();
  Settle();
  ASSERT_TRUE(MouseCheckForm->isVisible());
  EXPECT_FALSE(platform.Locked(path));

  MainForm->HandOverTo(KeyboardPairForm);

  Settle();
  EXPECT_TRUE(platform.Locked(path));
  static_cast<QAbstractButton*>(Child(KeyboardPairForm, "advspbtn_Back"))->click();
  Settle();
  EXPECT_FALSE(platform.Locked(path));

  HidLockAttempt other = platform.TryLockInterface(path);
  ASSERT_TRUE(other.lock);
  TakeFrames();
  MainForm->HandOverTo(KeyboardPairForm);
  Settle();
  EXPECT_EQ(TakeFrames(), QStringList({"read 25", "write 25=18", "start 2"}));  // mouse flag kept
}

TEST_F(PairingPage, BackOnAFirstGenerationReceiverSendsItsOwnStop) {
  // A confirmation page still up is closed as well.
  Start(0xFF01);
  ShowMousePage();
  MouseCheckForm->show();
  TakeFrames();
  MousePairForm->advspbtn_BackClick();
  Settle();
  EXPECT_EQ(TakeFrames(), QStringList({"v1stop"}));
  EXPECT_FALSE(MouseCheckForm->isVisible());
  EXPECT_FALSE(MousePairForm->tm_GetV1PairStatus.isActive());
}

TEST_F(PairingPage, NoReceiverKnownSendsNothingButBackStillReturns) {
  MakeMain();
  MakeMousePair();
  MakeKeyboardPair();
  MainForm->show();
  // Not yet detected: the event loop, which would bring its arrival, does not run here.
  const QString later = platform.PlugReceiver(0xFF02);
  MainForm->HandOverTo(MousePairForm);
  EXPECT_FALSE(MousePairForm->tm_GetPairStatus.isActive());
  MousePairForm->tm_GetPairStatusTimer();
  MousePairForm->advspbtn_BackClick();
  EXPECT_FALSE(MousePairForm->isVisible());
  EXPECT_FALSE(IsPageTransparent(MainForm));
  MainForm->HandOverTo(KeyboardPairForm);
  KeyboardPairForm->advspbtn_BackClick();
  EXPECT_FALSE(KeyboardPairForm->isVisible());
  EXPECT_TRUE(wizard->channels.Idle()) << "nothing was handed to a channel";
  EXPECT_TRUE(Model(later)->ReceivedFrames().empty());
}

// Ending the program while a page polls would leave the receiver accepting devices: Close
// stops that page's own pairing first, and nothing is sent after it. A device that paired
// since the last poll is left as it is.
TEST_F(PairingPage, CloseWhilePairingStopsItFirst) {
  struct Case {
    uint16_t usagePage;
    bool keyboard;
    bool pairedMeanwhile;
    QStringList stops;
  };
  const Case cases[] = {
      {0xFF02, false, false, {"status", "stop 1", "read 25", "write 25=00"}},
      {0xFF01, false, false, {"v1stop"}},
      {0xFF03, true, false, {"status", "stop 2", "read 25", "write 25=00"}},
      {0xFF02, true, true, {"status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usagePage);
    Start(c.usagePage);
    QWidget* page = c.keyboard ? static_cast<QWidget*>(KeyboardPairForm) : MousePairForm;
    c.keyboard ? MainForm->HandOverTo(KeyboardPairForm) : ShowMousePage();
    TakeFrames();
    const DeviceKind kind = c.keyboard ? DeviceKind::Keyboard : DeviceKind::Mouse;
    if (c.pairedMeanwhile) model->BringIntoRange(kind);
    static_cast<QAbstractButton*>(Child(page, "advspbtn_Close"))->click();
    Settle();
    EXPECT_TRUE(TerminationRequested());
    // Ticks that were already due.
    MousePairForm->tm_GetPairStatusTimer();
    Settle();
    KeyboardPairForm->tm_GetPairStatusTimer();
    EXPECT_EQ(TakeFrames(), c.stops);
    if (c.pairedMeanwhile) {
      EXPECT_EQ(model->PairState(kind), ReceiverModel::kPaired);
    }
    EXPECT_NE(model->PairState(DeviceKind::Mouse), ReceiverModel::kPairing);
    EXPECT_NE(model->PairState(DeviceKind::Keyboard), ReceiverModel::kPairing);
    EXPECT_FALSE(model->V1PairingOpen());
    // The next case on a program and a receiver of its own.
    wizard = std::make_unique<Wizard>(ExeFolder());
    platform.Unplug(path);
    Settle();
    ResetTerminationRequest();
  }
}

// A receiver that stops answering holds the kernel 5 s for each transfer. The page never
// waits for it: ticks meanwhile queue nothing more, Back and Close act at once, and the
// stops they owe go out once the transfer in flight is over.
TEST_F(PairingPage, AReceiverThatHangsHoldsNoPage) {
  for (const char* leave : {"advspbtn_Back", "advspbtn_Close"}) {
    SCOPED_TRACE(leave);
    Start(0xFF02);
    MainForm->HandOverTo(KeyboardPairForm);
    TakeFrames();
    model->InjectFault(29, ReceiverFault::Hang, 1);
    KeyboardPairForm->tm_GetPairStatusTimer();
    ASSERT_TRUE(KeyboardPairForm->PollOut());
    for (int tick = 0; tick < 3; ++tick) KeyboardPairForm->tm_GetPairStatusTimer();
    EXPECT_EQ(wizard->channels.Pending(), 1) << "ticks queued behind the one out";

    QElapsedTimer took;
    took.start();
    static_cast<QAbstractButton*>(Child(KeyboardPairForm, leave))->click();
    EXPECT_LT(took.elapsed(), 2500) << "the page waited for the receiver";
    if (QLatin1String(leave) == QLatin1String("advspbtn_Back")) {
      EXPECT_FALSE(KeyboardPairForm->isVisible());
      EXPECT_FALSE(IsPageTransparent(MainForm));
      EXPECT_EQ(TakeFrames(),
                QStringList({"status", "stop 1", "stop 2", "read 25", "write 25=00"}));
    } else {
      EXPECT_TRUE(TerminationRequested());
      // The stop owed at the end asks first whether the keyboard paired meanwhile.
      EXPECT_EQ(TakeFrames(),
                QStringList({"status", "status", "stop 2", "read 25", "write 25=00"}));
    }
    EXPECT_GE(took.elapsed(), 4900) << "the hang was not the kernel's 5 s";
    EXPECT_FALSE(model->PairingOpen(DeviceKind::Keyboard));
    wizard = std::make_unique<Wizard>(ExeFolder());
    platform.Unplug(path);
    Settle();
    ResetTerminationRequest();
  }
}

TEST(PairingTimers, EnablingARunningTimerDoesNotRestartIt) {
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(1000);
  EnableTimer(timer);
  QThread::msleep(100);
  EnableTimer(timer);
  EXPECT_TRUE(timer.isActive());
  EXPECT_LE(timer.remainingTime(), 950);
}

TEST_F(PairingPage, KeyboardOnACurrentReceiver) {
  Start(0xFF02);
  MainForm->move(10, 20);
  MainForm->HandOverTo(KeyboardPairForm);
  Settle();
  EXPECT_EQ(KeyboardPairForm->pos(), QPoint(10, 20));
  EXPECT_EQ(TakeFrames(), QStringList({"read 25", "write 25=10", "start 2"}));
  KeyboardPairForm->tm_GetPairStatusTimer();
  Settle();
  EXPECT_TRUE(KeyboardPairForm->isVisible());
  model->BringIntoRange(DeviceKind::Keyboard);
  KeyboardPairForm->tm_GetPairStatusTimer();
  Settle();
  EXPECT_FALSE(KeyboardPairForm->isVisible());
  EXPECT_FALSE(KeyboardPairForm->tm_GetPairStatus.isActive());
  EXPECT_TRUE(KeyboardCheckForm->isVisible());
  TakeFrames();

  KeyboardCheckForm->hide();
  KeyboardPairForm->show();  // again: the flag and the start once more
  EXPECT_EQ(TakeFrames(), QStringList({"read 25", "write 25=10", "start 2"}));
  KeyboardPairForm->advspbtn_BackClick();
  Settle();
  EXPECT_EQ(TakeFrames(), QStringList({"stop 1", "stop 2", "read 25", "write 25=00"}));
}

TEST_F(PairingPage, KeyboardIsRefusedByAFirstGenerationReceiverOncePerShowing) {
  Start(0xFF01);
  MainForm->HandOverTo(KeyboardPairForm);
  Settle();
  ASSERT_EQ(dialogs.calls().size(), 1u);
  EXPECT_EQ(dialogs.calls()[0].text, QStringLiteral("此接收器無法配對鍵盤"));
  EXPECT_EQ(dialogs.calls()[0].caption, QStringLiteral("提示"));
  EXPECT_TRUE(TakeFrames().isEmpty());
  EXPECT_FALSE(KeyboardPairForm->tm_GetPairStatus.isActive());
  EXPECT_TRUE(KeyboardPairForm->isVisible());

  // Back sends its commands whatever the family.
  KeyboardPairForm->advspbtn_BackClick();
  Settle();
  const QStringList back = TakeFrames();
  ASSERT_GE(back.size(), 3);
  EXPECT_EQ(back.mid(0, 3), QStringList({"stop 1", "stop 2", "read 25"}));
  EXPECT_FALSE(KeyboardPairForm->isVisible());

  MainForm->HandOverTo(KeyboardPairForm);

  Settle();
  EXPECT_EQ(dialogs.calls().size(), 2u);
}

}  // namespace
