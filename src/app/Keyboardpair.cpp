/*
 * Runs the keyboard pairing page. On show it takes the main page's position and reads the receiver
 * path and usage page from the shared pairing record. Depending on the receiver family, it then
 * refuses with a message or starts pairing and the status timer. Each timer tick hands the work to
 * the base page's Poll.
 */
#include "Keyboardpair.h"

#include "Dialogs.h"
#include "EnableTimer.h"
#include "Hid_par2402.h"
#include "Keyboardcheck.h"
#include "Skin_windowshape.h"
#include "Wizard.h"
#include "ui_Keyboardpair.h"

namespace {
const QString kSection = QStringLiteral("KeyboardPair");
}

TKeyboardPairForm::TKeyboardPairForm(Wizard& wizard, QWidget* parent)
    : TPairingPage(wizard, parent), ui(new Ui::KeyboardPairForm) {
  ui->setupUi(this);
  FormCreate({ui->advsp_BackgroundImage, ui->htmlb_PairStep, ui->advspbtn_Close, ui->advspbtn_Back},
             kKeyboardPairBackgroundImage, kSection);
}

TKeyboardPairForm::~TKeyboardPairForm() = default;

QWidget* TKeyboardPairForm::CheckPage() const {
  return wizard_.KeyboardCheckForm.get();
}

void TKeyboardPairForm::FitEnglishTexts() {
  ui->lb_TakeBattery->move(70, ui->lb_TakeBattery->y());
  ui->lb_SetBattery->move(250, ui->lb_SetBattery->y());
}

void TKeyboardPairForm::FormShow() {
  if (wizard_.mainPage) move(wizard_.mainPage->pos());
  const SpairInformation& record = wizard_.pairInformation;
  const QString path = record.devicePath;
  const QString page = record.usagePage;
  // When either field is empty there is no single receiver to work with, so nothing is started.
  if (path.isEmpty() || page.isEmpty()) return;
  switch (ReceiverFamilyOf(page)) {
    case ReceiverFamily::FirstGeneration:
      CurrentDialogs().ShowMessage(QStringLiteral("此接收器無法配對鍵盤"), QStringLiteral("提示"));
      break;
    case ReceiverFamily::Current:
      // Passes -1 in the place where the mouse page passes its model's angle code.
      StartPairing(-1);
      EnableTimer(tm_GetPairStatus);
      break;
    case ReceiverFamily::None:
      break;
  }
}

void TKeyboardPairForm::tm_GetPairStatusTimer() {
  const SpairInformation& record = wizard_.pairInformation;
  // The show-time checks are repeated on every tick. Once the program is ending, no further poll
  // is sent.
  if (record.devicePath.isEmpty() || record.usagePage.isEmpty() || TerminationRequested()) return;
  Poll();
}

DeviceKind TKeyboardPairForm::OwnKind() const {
  return DeviceKind::Keyboard;
}
