#include "ScreenshotWalk.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "Dialogs.h"
#include "Keyboardcheck.h"
#include "Keyboardpair.h"
#include "Mainunit.h"
#include "Mousecheck.h"
#include "Mousepair.h"
#include "Pairfinish.h"
#include "Pairtest.h"
#include "ReceiverModel.h"
#include "SimulatorWindow.h"
#include "TAdvPopupMenu.h"
#include "Wizard.h"

namespace {

// Errors the wizard showed during the run: the pictures then show a wizard that failed, so
// the walk must not end as if it had succeeded.
int errorsShown = 0;

class WalkDialogs final : public Dialogs {
 public:
  void ShowMessage(const QString& text, const QString& caption) override {
    std::fprintf(stderr, "duet-sim: message \"%s\": %s\n", qPrintable(caption), qPrintable(text));
  }
  QString InputBox(const QString&, const QString&, const QString&) override {
    return QStringLiteral("964");
  }
  void ShowException(const QString& message) override {
    std::fprintf(stderr, "duet-sim: error: %s\n", qPrintable(message));
    ++errorsShown;
  }
};

// Runs the event loop until the wizard's exchanges are done and their results shown (at
// most as long as the program's end waits for a receiver that hangs).
void Settle(Wizard& wizard) {
  wizard.channels.Settle(Wizard::kEndLimit);
}

// Makes the page the active window and waits for the platform to say so (at most half a
// second: a desktop without a seat never does). Focus is drawn only in the active window,
// and a page just shown becomes it some moments later: a picture taken in between would
// differ from one taken after, walk by walk.
void Activate(QWidget* page) {
  page->activateWindow();
  QElapsedTimer waited;
  waited.start();
  while (!page->isActiveWindow() && waited.elapsed() < 500) {
    QEventLoop pause;
    QTimer::singleShot(2, &pause, &QEventLoop::quit);
    pause.exec();
  }
  QCoreApplication::processEvents();
}

}  // namespace

std::unique_ptr<Dialogs> MakeWalkDialogs() {
  return std::make_unique<WalkDialogs>();
}

int WalkWizard(Wizard& wizard, const QString& folder, SimulatorWindow& simulator) {
  TMainForm* MainForm = wizard.MainForm.get();
  TMousePairForm* MousePairForm = wizard.MousePairForm.get();
  TMouseCheckForm* MouseCheckForm = wizard.MouseCheckForm.get();
  TFinishForm* FinishForm = wizard.FinishForm.get();
  TKeyboardPairForm* KeyboardPairForm = wizard.KeyboardPairForm.get();
  TKeyboardCheckForm* KeyboardCheckForm = wizard.KeyboardCheckForm.get();
  TTestForm* TestForm = wizard.TestForm.get();
  int step = 0;
  int failures = 0;
  auto shot = [&](QWidget* page, const char* name) {
    ++step;
    const QString path = QStringLiteral("%1/%2-%3.png")
                             .arg(folder)
                             .arg(step, 2, 10, QLatin1Char('0'))
                             .arg(QLatin1String(name));
    if (!page->isVisible()) {
      std::fprintf(stderr, "duet-sim: step %s was not reached\n", name);
      ++failures;
    }
    Activate(page);
    if (!page->grab().save(path)) {
      std::fprintf(stderr, "duet-sim: cannot write %s\n", qPrintable(path));
      ++failures;
    }
  };
  auto pairMouse = [&] {
    simulator.BringIntoRange(DeviceKind::Mouse);
    if (MousePairForm->tm_GetV1PairStatus.isActive()) MousePairForm->tm_GetV1PairStatusTimer();
    if (MousePairForm->tm_GetPairStatus.isActive()) MousePairForm->tm_GetPairStatusTimer();
    Settle(wizard);
  };

  Settle(wizard);
  if (!MainForm->isVisible()) {
    std::fprintf(stderr, "duet-sim: the wizard ended at start-up; nothing to walk\n");
    return 1;
  }
  shot(MainForm, "main");

  MainForm->ModelItemClick(MainForm->advpm_Model->Items().first());
  Settle(wizard);
  shot(MainForm, "model");

  MainForm->advspbtn_NextClick();
  Settle(wizard);
  shot(MousePairForm, "mouse-pairing");
  pairMouse();
  shot(MouseCheckForm, "mouse-check");
  MouseCheckForm->advspbtn_NextClick();
  Settle(wizard);
  shot(FinishForm, "mouse-finish");
  FinishForm->advspbtn_BackClick();

  // As the user does it: a click on the keyboard choice.
  MainForm->findChild<QAbstractButton*>(QStringLiteral("rb_KeyboardPair"))->click();
  MainForm->advspbtn_NextClick();
  Settle(wizard);
  shot(KeyboardPairForm, "keyboard-pairing");
  simulator.BringIntoRange(DeviceKind::Keyboard);
  if (KeyboardPairForm->tm_GetPairStatus.isActive()) KeyboardPairForm->tm_GetPairStatusTimer();
  Settle(wizard);
  shot(KeyboardCheckForm, "keyboard-check");
  KeyboardCheckForm->advspbtn_NextClick();
  Settle(wizard);
  shot(FinishForm, "keyboard-finish");
  FinishForm->advspbtn_BackClick();
  if (KeyboardPairForm->isVisible()) KeyboardPairForm->advspbtn_BackClick();

  MainForm->lb_DeviceArrivalClick();
  // The console is worth a picture only with a pairing under way: log, status and count-down.
  TestForm->ModelItemClick(TestForm->advpm_Model->Items().first());
  TestForm->btn_MousePairClick();
  TestForm->tm_GetPairStatusTimer();
  Settle(wizard);
  shot(TestForm, "console");
  TestForm->close();

  MainForm->close();
  if (errorsShown > 0) {
    std::fprintf(stderr, "duet-sim: the wizard showed %d error(s) during the walk\n", errorsShown);
    ++failures;
  }
  std::fprintf(stderr, "duet-sim: %d pictures in %s\n", step, qPrintable(folder));
  return failures == 0 ? 0 : 1;
}
