#include "Mousepair.h"

#include <QMouseEvent>
#include <QShowEvent>

#include "Dialogs.h"
#include "Hid_par2402.h"
#include "Mainunit.h"
#include "Mousecheck.h"
#include "PageDrag.h"
#include "PageSupport.h"
#include "Skin_windowshape.h"
#include "ui_Mousepair.h"

namespace {
const QString kSection = QStringLiteral("MousePair");

bool IsCurrentFamily(const QString& usagePage) {
  return usagePage == QLatin1String("FF02") || usagePage == QLatin1String("FF03");
}
}  // namespace

bool MousePaired(uint8_t status) {
  return (status & 0x30) == 0x20;
}

V1Tick DecideV1Tick(uint16_t status, uint32_t mouseId, uint32_t recordedId) {
  if (mouseId != recordedId) return V1Tick::Success;
  return status == 0 ? V1Tick::Restart : V1Tick::Poll;
}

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
  if (page == QLatin1String("FF01")) {
    StartV1Pairing(path);
    EnableTimer(tm_GetV1PairStatus);
  } else if (IsCurrentFamily(page)) {
    SetMousePairFlag(path, true);
    StartPairing(path, kDeviceKindMouse);
    EnableTimer(tm_GetPairStatus);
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
  uint16_t status = 0;
  uint32_t id = 0;
  // A tick whose reads failed tells nothing: the pairing is taken as still under way.
  if (!GetV1PairStatus(path, &status) || !ReadMouseId(path, &id)) return;
  if (!record.mouseID) record.mouseID = id;
  switch (DecideV1Tick(status, id, *record.mouseID)) {
    case V1Tick::Success:
      StopV1Pairing(path);
      record.mouseID = id;
      tm_GetV1PairStatus.stop();
      Succeed();
      break;
    case V1Tick::Restart:
      // The receiver closed its pairing window without a new mouse: open it again.
      StopV1Pairing(path);
      StartV1Pairing(path);
      break;
    case V1Tick::Poll:
      break;
  }
}

void TMousePairForm::tm_GetPairStatusTimer() {
  const QString path = MainForm->pairInformation.devicePath;
  if (path.isEmpty() || TerminationRequested()) return;
  uint8_t status = 0;
  if (!GetPairStatus(path, &status)) return;
  if (MousePaired(status)) {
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
    if (record.usagePage == QLatin1String("FF01")) {
      StopV1Pairing(path);
    } else if (IsCurrentFamily(record.usagePage)) {
      StopPairing(path, kDeviceKindMouse);
      StopPairing(path, kDeviceKindKeyboard);
      SetMousePairFlag(path, false);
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
