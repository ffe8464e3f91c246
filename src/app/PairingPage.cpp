#include "PairingPage.h"

#include "Wizard.h"

#include "TAdvShapeButton.h"
#include "THTMLabel.h"

TPairingPage::TPairingPage(Wizard& wizard, QWidget* parent) : TWizardPage(wizard, parent) {
  tm_GetPairStatus.setInterval(1000);
  connect(&tm_GetPairStatus, &QTimer::timeout, this, [this] { tm_GetPairStatusTimer(); });
}

TPairingPage::~TPairingPage() = default;

void TPairingPage::FormCreate(const Components& components, const char* backgroundImage,
                              const QString& section) {
  PreparePage(false);
  connect(components.back, &QAbstractButton::clicked, this, [this] { advspbtn_BackClick(); });
  connect(components.close, &QAbstractButton::clicked, this, &TPairingPage::advspbtn_CloseClick);
  DressSkin({components.background, backgroundImage, {}, components.close, {components.back}});
  DressTexts(
      {section, false, {{"htmlb_PairStep", components.steps}, {"advspbtn_Back", components.back}}});
}

void TPairingPage::advspbtn_BackClick() {
  ++run_;
  const SpairInformation& record = wizard_.pairInformation;
  // With no receiver known there is nothing to stop, but the user still gets back. The
  // stops go out after the transfer in flight; the page leaves at once.
  if (!record.devicePath.isEmpty()) {
    wizard_.RecordChannel()->PostPairing(
        PairFront::Wizard, [kind = OwnKind()](PairingSession& session) { session.Stop(kind); });
  }
  StopPolling();
  LeavePairing();
}

void TPairingPage::EndPairingUnderWay() {
  if (!Polling()) return;
  ++run_;
  if (const std::shared_ptr<ReceiverChannel> channel = wizard_.RecordChannel()) {
    channel->PostPairing(PairFront::Wizard, [](PairingSession& session) { session.End(false); });
  }
  StopPolling();
}

void TPairingPage::StartPairing(int angleCode) {
  ++run_;
  const SpairInformation& record = wizard_.pairInformation;
  // What the start sent is not examined: a receiver that did not take it leaves the page
  // polling, and the user can try again.
  if (record.devicePath.isEmpty()) return;
  wizard_.RecordChannel()->PostPairing(
      PairFront::Wizard,
      [kind = OwnKind(), angleCode](PairingSession& session) { session.Start(kind, angleCode); });
}

void TPairingPage::Poll() {
  const std::shared_ptr<ReceiverChannel> channel = wizard_.RecordChannel();
  if (!channel) return;
  poll_.Post(channel, PairFront::Wizard, this,
             [this, run = run_](const PairingSession::TickResult& tick) {
               if (run == run_ && Polling()) Polled(tick);
             });
}

void TPairingPage::Polled(const PairingSession::TickResult& tick) {
  if (tick.Of(OwnKind()).decision != PairDecision::Paired) return;
  StopPolling();
  Succeed();
}

void TPairingPage::Succeed() {
  ++run_;
  ShowInFront(CheckPage());
  hide();
}

void TPairingPage::LeavePairing() {
  if (QWidget* check = CheckPage(); check && check->isVisible()) check->close();
  ReturnToMainPage();
}
