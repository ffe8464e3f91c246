/*
 * Runs the mouse pairing page. Unlike the keyboard page, it pairs on both receiver families. On
 * show it starts pairing with the chosen model's angle code. It then polls once a second through
 * tm_GetV1PairStatus for first-generation receivers, or through tm_GetPairStatus for current ones.
 * Polled copies a first-generation baseline into the record before the base page handles the tick.
 * StopPolling and Polling cover both timers, so the base page sees whichever one runs.
 */
#include "Mousepair.h"

#include "Dialogs.h"
#include "EnableTimer.h"
#include "Hid_par2402.h"
#include "Mousecheck.h"
#include "Skin_windowshape.h"
#include "Wizard.h"
#include "ui_Mousepair.h"

namespace {
const QString kSection = QStringLiteral("MousePair");
}  // namespace

TMousePairForm::TMousePairForm(Wizard& wizard, QWidget* parent)
    : TPairingPage(wizard, parent), ui(new Ui::MousePairForm) {
  ui->setupUi(this);
  // 1000 ms gives one first-generation poll a second.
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
  // These are fixed coordinates for the longer English captions. adjustSize then fits each label
  // to its new font.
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
  // The angle of the chosen model goes out with the start (none for an angle without a code).
  StartPairing(SensorAngleCode(record.sensorAngle));
  switch (ReceiverFamilyOf(page)) {
    case ReceiverFamily::FirstGeneration:
      EnableTimer(tm_GetV1PairStatus);
      break;
    case ReceiverFamily::Current:
      EnableTimer(tm_GetPairStatus);
      break;
    case ReceiverFamily::None:
      break;
  }
}

void TMousePairForm::tm_GetV1PairStatusTimer() {
  if (wizard_.pairInformation.devicePath.isEmpty() || TerminationRequested()) return;
  Poll();
}

void TMousePairForm::tm_GetPairStatusTimer() {
  // Only the path is checked here, not the usage page as on the keyboard page. Termination stops
  // any further poll.
  if (wizard_.pairInformation.devicePath.isEmpty() || TerminationRequested()) return;
  Poll();
}

void TMousePairForm::Polled(const PairingSession::TickResult& tick) {
  // A first-generation poll learns or replaces the mouse ID the next pairing is told
  // apart by; the record shows it.
  if (tick.baseline) wizard_.pairInformation.mouseID = tick.baseline;
  // The base handling runs after the record is updated, so it already sees the new ID.
  TPairingPage::Polled(tick);
}

DeviceKind TMousePairForm::OwnKind() const {
  return DeviceKind::Mouse;
}

void TMousePairForm::StopPolling() {
  // Both timers are stopped because either one may be the running one, depending on the receiver
  // family.
  tm_GetPairStatus.stop();
  tm_GetV1PairStatus.stop();
}

bool TMousePairForm::Polling() const {
  return tm_GetPairStatus.isActive() || tm_GetV1PairStatus.isActive();
}
