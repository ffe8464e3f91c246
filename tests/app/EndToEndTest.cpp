// One run through the wizard: a mouse, then a keyboard, on one simulated receiver. The
// receiver's view of it is the exact sequence of frames it received.
#include <QAbstractButton>
#include <QAction>

#include "TAdvPopupMenu.h"
#include "WizardFixture.h"

namespace {

class EndToEnd : public WizardFixture {};

TEST_F(EndToEnd, PairsAMouseAndThenAKeyboard) {
  const QString path = PlugReceiver(0xFF02);
  ReceiverModel* receiver = Model(path);
  receiver->SetMemory(kPairFlagsAddress, 0);
  receiver->SetMemory(kSensorAngleAddress, 0);
  const uint32_t oldMouse = receiver->MouseId();
  MakeWizardPages();
  auto click = [this](QWidget* page, const char* name) {
    static_cast<QAbstractButton*>(Child(page, name))->click();
  };
  StartWizard();

  for (QAction* item : MainForm->advpm_Model->Items()) {
    if (item->text() == QLatin1String("Q1-A05")) item->trigger();  // 270 degrees
  }
  click(MainForm, "advspbtn_Next");
  MousePairForm->tm_GetPairStatusTimer();
  Settle();
  receiver->BringIntoRange(DeviceKind::Mouse);
  MousePairForm->tm_GetPairStatusTimer();
  Settle();
  click(MouseCheckForm, "advspbtn_Next");
  ASSERT_TRUE(FinishForm->isVisible());
  click(FinishForm, "advspbtn_Back");

  click(MainForm, "rb_KeyboardPair");
  click(MainForm, "advspbtn_Next");
  KeyboardPairForm->tm_GetPairStatusTimer();
  Settle();
  receiver->BringIntoRange(DeviceKind::Keyboard);
  KeyboardPairForm->tm_GetPairStatusTimer();
  Settle();
  click(KeyboardCheckForm, "advspbtn_Next");
  ASSERT_TRUE(FinishForm->isVisible());
  EXPECT_TRUE(Child(FinishForm, "htmlb_Keyboard")->isVisible());
  click(FinishForm, "advspbtn_Finish");
  Settle();

  EXPECT_TRUE(TerminationRequested());
  EXPECT_EQ(Frames(path), QStringList({
                              // start-up: any pairing left running stopped, the ID read
                              "stop 1",
                              "stop 2",
                              "read 25",
                              "write 25=00",
                              "read 25",
                              "write 25=00",
                              "read 32",
                              // mouse: flag, start, angle 270, two polls
                              "read 25",
                              "write 25=08",
                              "start 1",
                              "read 28",
                              "write 28=03",
                              "status",
                              "status",
                              // keyboard: flag, start, two polls; nothing on the way out
                              "read 25",
                              "write 25=18",
                              "start 2",
                              "status",
                              "status",
                          }));
  EXPECT_NE(receiver->MouseId(), oldMouse);
  EXPECT_EQ(receiver->PairState(DeviceKind::Mouse), ReceiverModel::kPaired);
  EXPECT_EQ(receiver->PairState(DeviceKind::Keyboard), ReceiverModel::kPaired);
  EXPECT_EQ(receiver->RejectedFrames(), 0);
}

}  // namespace
