#include "Mousepair.h"

#include "Dialogs.h"
#include "EnableTimer.h"
#include "Hid_par2402.h"
#include "Mousecheck.h"
#include "PairingStep.h"
#include "Skin_windowshape.h"
#include "Wizard.h"
#include "ui_Mousepair.h"

namespace {
const QString kSection = QStringLiteral("MousePair");
}  // namespace

TMousePairForm::TMousePairForm(Wizard& wizard, QWidget* parent)
    : TPairingPage(wizard, parent), ui(new Ui::MousePairForm) {
  ui->setupUi(this);
  tm_GetV1PairStatus.setInterval(1000);
  connect(&tm_GetV1PairStatus, &QTimer::timeout, this, &TMousePairForm::tm_GetV1PairStatusTimer);
  FormCreate({ui->advsp_BackgroundImage, ui->htmlb_PairStep, ui->advspbtn_Close, ui->advspbtn_Back},
             kMousePairBackgroundImage, kSection);
}

TMousePairForm::~TMousePairForm() = default;

QWidget* TMousePairForm::CheckPage() const {
  return wizard_.MouseCheckForm.get();
}

void TMousePairForm::FitEnglishTexts() {
  QFont holdFont = ui->lb_HoldMR->font();
  holdFont.setPointSize(7);
  ui->lb_HoldMR->setFont(holdFont);
  QFont setFont = ui->lb_SetBattery->font();
  setFont.setPointSize(8);
  ui->lb_SetBattery->setFont(setFont);
  ui->lb_HoldMR->move(40, 230);
  ui->lb_SetBattery->move(ui->lb_SetBattery->x(), 228);
  ui->lb_HoldMR->adjustSize();
  ui->lb_SetBattery->adjustSize();
}

void TMousePairForm::FormShow() {
  if (wizard_.mainPage) move(wizard_.mainPage->pos());
  const SpairInformation& record = wizard_.pairInformation;
  const QString path = record.devicePath;
  const QString page = record.usagePage;
  if (path.isEmpty() || page.isEmpty()) return;
  HoldReceiver(path);
  switch (ReceiverFamilyOf(page)) {
    case ReceiverFamily::FirstGeneration:
      StartV1Pairing(path);
      EnableTimer(tm_GetV1PairStatus);
      break;
    case ReceiverFamily::Current:
      SetMousePairFlag(path, true);
      StartPairing(path, kDeviceKindMouse);
      EnableTimer(tm_GetPairStatus);
      break;
    case ReceiverFamily::None:
      break;
  }
  ApplySensorAngle(path);
}

void TMousePairForm::ApplySensorAngle(const QString& devicePath) {
  const int code = SensorAngleCode(wizard_.pairInformation.sensorAngle);
  if (code >= 0) SetSensorAngle(devicePath, code);
}

void TMousePairForm::tm_GetV1PairStatusTimer() {
  SpairInformation& record = wizard_.pairInformation;
  const QString path = record.devicePath;
  if (path.isEmpty() || TerminationRequested()) return;
  const FirstGenerationStep step =
      DecideFirstGenerationTick(ReadFirstGenerationTick(path), record.mouseID, kWizardPairPolicy);
  CarryOutFirstGenerationDecision(path, step.decision);
  record.mouseID = step.baseline;
  if (step.decision == PairDecision::Paired) {
    tm_GetV1PairStatus.stop();
    Succeed();
  }
}

void TMousePairForm::tm_GetPairStatusTimer() {
  const QString path = wizard_.pairInformation.devicePath;
  if (path.isEmpty() || TerminationRequested()) return;
  if (DecideCurrentTick(ReadCurrentTick(path), kDeviceKindMouse, kWizardPairPolicy) ==
      PairDecision::Paired) {
    tm_GetPairStatus.stop();
    Succeed();
  }
}

void TMousePairForm::StopOwnPairing() {
  const SpairInformation& record = wizard_.pairInformation;
  if (record.devicePath.isEmpty()) return;
  switch (ReceiverFamilyOf(record.usagePage)) {
    case ReceiverFamily::FirstGeneration:
      StopV1Pairing(record.devicePath);
      break;
    case ReceiverFamily::Current:
      // A mouse that paired since the last poll stays as a success leaves it.
      if (MayStillBePairing(ReadCurrentTick(record.devicePath), kDeviceKindMouse)) {
        StopPairing(record.devicePath, kDeviceKindMouse);
        SetMousePairFlag(record.devicePath, false);
      }
      break;
    case ReceiverFamily::None:
      break;
  }
}

void TMousePairForm::StopPolling() {
  tm_GetPairStatus.stop();
  tm_GetV1PairStatus.stop();
}

bool TMousePairForm::Polling() const {
  return tm_GetPairStatus.isActive() || tm_GetV1PairStatus.isActive();
}

void TMousePairForm::StopReceiverPairing() {
  const SpairInformation& record = wizard_.pairInformation;
  const QString path = record.devicePath;
  // With no receiver known there is nothing to stop, but the user still gets back.
  if (!path.isEmpty()) {
    switch (ReceiverFamilyOf(record.usagePage)) {
      case ReceiverFamily::FirstGeneration:
        StopV1Pairing(path);
        break;
      case ReceiverFamily::Current:
        StopPairing(path, kDeviceKindMouse);
        StopPairing(path, kDeviceKindKeyboard);
        SetMousePairFlag(path, false);
        break;
      case ReceiverFamily::None:
        break;
    }
  }
}
