#include "Mousepair.h"

#include <QMouseEvent>
#include <QShowEvent>

#include "Dialogs.h"
#include "Hid_par2402.h"
#include "Mainunit.h"
#include "Mousecheck.h"
#include "PageDrag.h"
#include "PageSupport.h"
#include "PairingStep.h"
#include "Skin_windowshape.h"
#include "ui_Mousepair.h"

namespace {
const QString kSection = QStringLiteral("MousePair");
}  // namespace

TMousePairForm::TMousePairForm(QWidget* parent) : QWidget(parent), ui(new Ui::MousePairForm) {
  ui->setupUi(this);
  MakeWizardPage(this, false);
  ApplyDesignLook(this);
  tm_GetPairStatus.setInterval(1000);
  tm_GetV1PairStatus.setInterval(1000);
  connect(&tm_GetPairStatus, &QTimer::timeout, this, &TMousePairForm::tm_GetPairStatusTimer);
  connect(&tm_GetV1PairStatus, &QTimer::timeout, this, &TMousePairForm::tm_GetV1PairStatusTimer);
  connect(ui->advspbtn_Back, &QAbstractButton::clicked, this, &TMousePairForm::advspbtn_BackClick);
  connect(ui->advspbtn_Close, &QAbstractButton::clicked, this,
          &TMousePairForm::advspbtn_CloseClick);
  FormCreate();
}

TMousePairForm::~TMousePairForm() = default;

void TMousePairForm::FormCreate() {
  DressPairingPage(this, ui->advsp_BackgroundImage, QLatin1String(kMousePairBackgroundImage),
                   ui->advspbtn_Close, ui->advspbtn_Back, ui->htmlb_PairStep, kSection);
}

void TMousePairForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TMousePairForm::FormShow() {
  move(MainForm->pos());
  const SpairInformation& record = MainForm->pairInformation;
  const QString path = record.devicePath;
  const QString page = record.usagePage;
  if (path.isEmpty() || page.isEmpty()) return;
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
  const int code = SensorAngleCode(MainForm->pairInformation.sensorAngle);
  if (code >= 0) SetSensorAngle(devicePath, code);
}

void TMousePairForm::tm_GetV1PairStatusTimer() {
  SpairInformation& record = MainForm->pairInformation;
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
  const QString path = MainForm->pairInformation.devicePath;
  if (path.isEmpty() || TerminationRequested()) return;
  if (DecideCurrentTick(ReadCurrentTick(path), kDeviceKindMouse, kWizardPairPolicy) ==
      PairDecision::Paired) {
    tm_GetPairStatus.stop();
    Succeed();
  }
}

void TMousePairForm::Succeed() {
  if (MouseCheckForm) {
    MouseCheckForm->show();
    MouseCheckForm->raise();
    MouseCheckForm->activateWindow();
  }
  hide();
}

void TMousePairForm::advspbtn_BackClick() {
  const SpairInformation& record = MainForm->pairInformation;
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
  if (MouseCheckForm && MouseCheckForm->isVisible()) MouseCheckForm->close();
  tm_GetPairStatus.stop();
  tm_GetV1PairStatus.stop();
  MainForm->ReturnMainPage(pos());
  close();
}

void TMousePairForm::advspbtn_CloseClick() {
  MainForm->close();
}

void TMousePairForm::mousePressEvent(QMouseEvent* event) {
  DragPage(this, event);
}
