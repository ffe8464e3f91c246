// Confirmation and finish pages: answers, placement after dragging, and the way back.
#include <QAbstractButton>
#include <QAction>
#include <QRadioButton>
#include <QTest>

#include "TAdvPopupMenu.h"
#include "WizardFixture.h"

namespace {

// Each test starts with one receiver plugged in, every wizard page built and the wizard started;
// path names that receiver for the model and frame checks.
class ConfirmFinish : public WizardFixture {
 protected:
  void SetUp() override {
    WizardFixture::SetUp();
    path = PlugReceiver(0xFF02);
    MakeWizardPages();
    StartWizard();
  }
  // The cast is unchecked: the named child must really be a QRadioButton.
  QRadioButton* Radio(QWidget* page, const char* name) {
    return static_cast<QRadioButton*>(Child(page, name));
  }
  // The user chooses a mouse, presses Next and the mouse pairs.
  void PairMouse() {
    // Triggers only the first visible entry and stops, so exactly one model is chosen before Next.
    for (QAction* item : MainForm->advpm_Model->Items()) {
      if (item->isVisible()) {
        item->trigger();
        break;
      }
    }
    MainForm->advspbtn_NextClick();
    Settle();
    // An ASSERT in a helper returns only from the helper; the calling test still runs on, with the
    // failure recorded.
    ASSERT_TRUE(MousePairForm->isVisible());
  }
  void MouseInRange() {
    // Brings the device into range, then calls the status timer's handler directly, so the step
    // happens without waiting for the timer.
    Model(path)->BringIntoRange(DeviceKind::Mouse);
    MousePairForm->tm_GetPairStatusTimer();
    Settle();
  }
  QString path;
};

TEST_F(ConfirmFinish, MousePagesFollowEachOtherWhereverDragged) {
  PairMouse();
  MousePairForm->move(50, 60);
  MouseInRange();
  ASSERT_TRUE(MouseCheckForm->isVisible());
  EXPECT_EQ(MouseCheckForm->pos(), QPoint(50, 60));
  EXPECT_TRUE(Radio(MouseCheckForm, "rb_Success")->isChecked());

  // No: the pairing page comes back where this page was and pairs anew.
  MouseCheckForm->move(200, 100);
  Radio(MouseCheckForm, "rb_Fail")->click();
  // Frames are cleared first so the "start 1" check below sees only what the No answer sends.
  Model(path)->ClearReceivedFrames();
  MouseCheckForm->advspbtn_NextClick();
  Settle();
  EXPECT_FALSE(MouseCheckForm->isVisible());
  EXPECT_TRUE(MousePairForm->isVisible());
  EXPECT_EQ(MousePairForm->pos(), QPoint(200, 100));
  EXPECT_TRUE(Frames(path).contains(QStringLiteral("start 1")));
  EXPECT_TRUE(MousePairForm->tm_GetPairStatus.isActive());

  // Its next success shows the answer of the earlier visit.
  Model(path)->BringIntoRange(DeviceKind::Mouse);
  MousePairForm->tm_GetPairStatusTimer();
  Settle();
  EXPECT_EQ(MouseCheckForm->pos(), QPoint(200, 100));
  // The check page still has rb_Fail from the earlier visit; showing it again does not reset its
  // answer.
  EXPECT_TRUE(Radio(MouseCheckForm, "rb_Fail")->isChecked());

  // Yes: the finish page with the mouse texts, at this page's place.
  Radio(MouseCheckForm, "rb_Success")->click();
  MouseCheckForm->move(210, 110);
  // Next is clicked through the button itself here, not through the handler, so the button's
  // wiring is covered too.
  static_cast<QAbstractButton*>(Child(MouseCheckForm, "advspbtn_Next"))->click();
  Settle();
  EXPECT_FALSE(MouseCheckForm->isVisible());
  ASSERT_TRUE(FinishForm->isVisible());
  EXPECT_EQ(FinishForm->pos(), QPoint(210, 110));
  EXPECT_TRUE(Child(FinishForm, "lb_MouseTitle")->isVisible());
  EXPECT_TRUE(Child(FinishForm, "htmlb_Mouse")->isVisible());
  EXPECT_FALSE(Child(FinishForm, "lb_KeyboardTitle")->isVisible());
  EXPECT_FALSE(Child(FinishForm, "htmlb_Keyboard")->isVisible());

  // Back: the main page at the finish page's place, with the choice it had.
  FinishForm->move(220, 120);
  FinishForm->advspbtn_BackClick();
  Settle();
  EXPECT_FALSE(FinishForm->isVisible());
  EXPECT_FALSE(IsPageTransparent(MainForm));
  EXPECT_EQ(MainForm->pos(), QPoint(220, 120));
  EXPECT_TRUE(Radio(MainForm, "rb_MousePair")->isChecked());
}

TEST_F(ConfirmFinish, DraggingByThePageSurfaceMovesOnlyThatPage) {
  PairMouse();
  MousePairForm->move(100, 100);
  Settle();  // the move reaches the window before the drag starts from there
  // On the page's own surface: QTest gives a press it sends to a child widget the child's
  // position as the window's, which a real press never has (the desktop suites press on
  // the labels for real).
  const QPoint surface(300, 60);
  QTest::mousePress(MousePairForm, Qt::LeftButton, {}, surface);
  QTest::mouseMove(MousePairForm, surface + QPoint(40, 20));
  QTest::mouseRelease(MousePairForm, Qt::LeftButton, {}, surface + QPoint(40, 20));
  // A press at 300,60 and a move of 40,20 take the page from 100,100 to 140,120: the drag adds the
  // pointer's travel to the page position.
  EXPECT_EQ(MousePairForm->pos(), QPoint(140, 120));
  // Only the dragged page moves; the main page does not follow.
  EXPECT_NE(MainForm->pos(), QPoint(140, 120));

  // A right-button drag of 47,47 leaves the page at 140,120, since only the left button drags.
  QTest::mousePress(MousePairForm, Qt::RightButton, {}, surface);
  QTest::mouseMove(MousePairForm, surface + QPoint(47, 47));
  QTest::mouseRelease(MousePairForm, Qt::RightButton, {}, surface + QPoint(47, 47));
  EXPECT_EQ(MousePairForm->pos(), QPoint(140, 120));

  MouseInRange();
  EXPECT_EQ(MouseCheckForm->pos(), QPoint(140, 120));
  MouseCheckForm->advspbtn_BackClick();
  Settle();
  // Placement carries through Back as well: from the check page to the main page.
  EXPECT_EQ(MainForm->pos(), QPoint(140, 120));
}

TEST_F(ConfirmFinish, KeyboardAfterMouseShowsTheKeyboardTexts) {
  PairMouse();
  MouseInRange();
  MouseCheckForm->advspbtn_NextClick();
  Settle();
  FinishForm->advspbtn_BackClick();
  Settle();

  // A second round in the same test: after the mouse was finished, choosing the keyboard must show
  // only the keyboard texts on the finish page.
  Radio(MainForm, "rb_KeyboardPair")->click();
  MainForm->advspbtn_NextClick();
  Settle();
  KeyboardPairForm->move(70, 80);
  Model(path)->BringIntoRange(DeviceKind::Keyboard);
  KeyboardPairForm->tm_GetPairStatusTimer();
  Settle();
  ASSERT_TRUE(KeyboardCheckForm->isVisible());
  EXPECT_EQ(KeyboardCheckForm->pos(), QPoint(70, 80));

  KeyboardCheckForm->move(90, 95);
  Radio(KeyboardCheckForm, "rb_Fail")->click();
  KeyboardCheckForm->advspbtn_NextClick();
  Settle();
  EXPECT_TRUE(KeyboardPairForm->isVisible());
  EXPECT_EQ(KeyboardPairForm->pos(), QPoint(90, 95));
  EXPECT_TRUE(KeyboardPairForm->tm_GetPairStatus.isActive());

  Model(path)->BringIntoRange(DeviceKind::Keyboard);
  KeyboardPairForm->tm_GetPairStatusTimer();
  Settle();
  Radio(KeyboardCheckForm, "rb_Success")->click();
  KeyboardCheckForm->advspbtn_NextClick();
  Settle();
  ASSERT_TRUE(FinishForm->isVisible());
  EXPECT_EQ(FinishForm->pos(), QPoint(90, 95));
  EXPECT_FALSE(Child(FinishForm, "lb_MouseTitle")->isVisible());
  EXPECT_TRUE(Child(FinishForm, "lb_KeyboardTitle")->isVisible());
  EXPECT_TRUE(Child(FinishForm, "htmlb_Keyboard")->isVisible());
}

TEST_F(ConfirmFinish, BackFromConfirmationLeavesTheDevicePaired) {
  PairMouse();
  MouseInRange();
  // Clearing the frames first lets the empty check below show that Back sends nothing, while the
  // mouse stays paired.
  Model(path)->ClearReceivedFrames();
  MouseCheckForm->move(5, 6);
  MouseCheckForm->advspbtn_BackClick();
  Settle();
  EXPECT_FALSE(MouseCheckForm->isVisible());
  EXPECT_FALSE(MousePairForm->isVisible());
  EXPECT_EQ(MainForm->pos(), QPoint(5, 6));
  EXPECT_FALSE(IsPageTransparent(MainForm));
  EXPECT_TRUE(Frames(path).isEmpty());
  EXPECT_EQ(Model(path)->PairState(DeviceKind::Mouse), ReceiverModel::kPaired);
}

TEST_F(ConfirmFinish, FinishAndCloseEndTheProgramSendingNothing) {
  // Finish and Close on the finish page are tried in turn. After each one the termination flag is
  // reset, and Back plus show bring the main page up again so the next round can pair anew.
  const char* const buttons[] = {"advspbtn_Finish", "advspbtn_Close"};
  for (const char* button : buttons) {
    PairMouse();
    MouseInRange();
    MouseCheckForm->advspbtn_NextClick();
    Settle();
    Model(path)->ClearReceivedFrames();
    static_cast<QAbstractButton*>(Child(FinishForm, button))->click();
    EXPECT_TRUE(TerminationRequested()) << button;
    EXPECT_TRUE(Frames(path).isEmpty()) << button;
    ResetTerminationRequest();
    FinishForm->advspbtn_BackClick();
    Settle();
    MainForm->show();
  }
  PairMouse();
  MouseInRange();
  Model(path)->ClearReceivedFrames();
  // Close on the check page, before the finish page is reached, must also end the program without
  // sending any frame.
  static_cast<QAbstractButton*>(Child(MouseCheckForm, "advspbtn_Close"))->click();
  Settle();
  EXPECT_TRUE(TerminationRequested());
  EXPECT_TRUE(Frames(path).isEmpty());
}

}  // namespace
