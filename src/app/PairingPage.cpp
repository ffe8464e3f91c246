#include "PairingPage.h"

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
  StopReceiverPairing();
  StopPolling();
  LeavePairing();
}

void TPairingPage::EndPairingUnderWay() {
  if (!Polling()) return;
  StopOwnPairing();
  StopPolling();
  receiverLock_.reset();
}

void TPairingPage::HoldReceiver(const QString& devicePath) {
  receiverLock_.reset();
  receiverLock_ = CurrentHidPlatform().TryLockInterface(devicePath).lock;
}

void TPairingPage::Succeed() {
  receiverLock_.reset();
  ShowInFront(CheckPage());
  hide();
}

void TPairingPage::LeavePairing() {
  receiverLock_.reset();
  if (QWidget* check = CheckPage(); check && check->isVisible()) check->close();
  ReturnToMainPage();
}
