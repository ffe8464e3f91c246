#include "Keyboardpair.h"

#include <QMouseEvent>
#include <QShowEvent>

#include "Dialogs.h"
#include "Hid_par2402.h"
#include "Keyboardcheck.h"
#include "Mainunit.h"
#include "PageDrag.h"
#include "PageSupport.h"
#include "PairingStep.h"
#include "Skin_windowshape.h"
#include "ui_Keyboardpair.h"

namespace {
const QString kSection = QStringLiteral("KeyboardPair");
}

TKeyboardPairForm::TKeyboardPairForm(QWidget* parent)
    : QWidget(parent), ui(new Ui::KeyboardPairForm) {
  ui->setupUi(this);
  MakeWizardPage(this, false);
  ApplyDesignLook(this);
  tm_GetPairStatus.setInterval(1000);
  connect(&tm_GetPairStatus, &QTimer::timeout, this, &TKeyboardPairForm::tm_GetPairStatusTimer);
  connect(ui->advspbtn_Back, &QAbstractButton::clicked, this,
          &TKeyboardPairForm::advspbtn_BackClick);
  connect(ui->advspbtn_Close, &QAbstractButton::clicked, this,
          &TKeyboardPairForm::advspbtn_CloseClick);
  FormCreate();
}

TKeyboardPairForm::~TKeyboardPairForm() = default;

void TKeyboardPairForm::FormCreate() {
  DressPairingPage(this, ui->advsp_BackgroundImage, QLatin1String(kKeyboardPairBackgroundImage),
                   ui->advspbtn_Close, ui->advspbtn_Back, ui->htmlb_PairStep, kSection);
}

void TKeyboardPairForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TKeyboardPairForm::FormShow() {
  move(MainForm->pos());
  const SpairInformation& record = MainForm->pairInformation;
  const QString path = record.devicePath;
  const QString page = record.usagePage;
  if (path.isEmpty() || page.isEmpty()) return;
  switch (ReceiverFamilyOf(page)) {
    case ReceiverFamily::FirstGeneration:
      CurrentDialogs().ShowMessage(QStringLiteral("此接收器無法配對鍵盤"), QStringLiteral("提示"));
      break;
    case ReceiverFamily::Current:
      SetKeyboardPairFlag(path, true);
      StartPairing(path, kDeviceKindKeyboard);
      EnableTimer(tm_GetPairStatus);
      break;
    case ReceiverFamily::None:
      break;
  }
}

void TKeyboardPairForm::tm_GetPairStatusTimer() {
  const SpairInformation& record = MainForm->pairInformation;
  const QString path = record.devicePath;
  if (path.isEmpty() || record.usagePage.isEmpty() || TerminationRequested()) return;
  if (DecideCurrentTick(ReadCurrentTick(path), kDeviceKindKeyboard, kWizardPairPolicy) ==
      PairDecision::Paired) {
    tm_GetPairStatus.stop();
    if (KeyboardCheckForm) {
      KeyboardCheckForm->show();
      KeyboardCheckForm->raise();
      KeyboardCheckForm->activateWindow();
    }
    hide();
  }
}

void TKeyboardPairForm::advspbtn_BackClick() {
  const QString path = MainForm->pairInformation.devicePath;
  // Sent whatever the family: a first-generation receiver just does not answer them.
  if (!path.isEmpty()) {
    StopPairing(path, kDeviceKindMouse);
    StopPairing(path, kDeviceKindKeyboard);
    SetKeyboardPairFlag(path, false);
  }
  if (KeyboardCheckForm && KeyboardCheckForm->isVisible()) KeyboardCheckForm->close();
  tm_GetPairStatus.stop();
  MainForm->ReturnMainPage(pos());
  close();
}

void TKeyboardPairForm::advspbtn_CloseClick() {
  MainForm->close();
}

void TKeyboardPairForm::mousePressEvent(QMouseEvent* event) {
  DragPage(this, event);
}
