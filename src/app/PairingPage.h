// What the mouse and the keyboard pairing pages share: their dress, the hand-over to their
// confirmation page on success, and the end of Back. What each sends to the receiver is
// its own (Mousepair, Keyboardpair); when to stop polling is the shared pairing step's.
#pragma once

#include <QTimer>
#include <memory>

#include "HidPlatform.h"
#include "WizardPage.h"

class THTMLabel;

class TPairingPage : public TWizardPage {
  Q_OBJECT

 public:
  // Stops the pairing and returns to the main page. Also pressed by the main page when the
  // receivers change while the page is shown.
  void advspbtn_BackClick();
  // One poll of a current receiver, once a second while pairing.
  virtual void tm_GetPairStatusTimer() = 0;
  // The program is ending: a pairing this page polls is stopped on the receiver, which
  // would otherwise go on accepting devices with nothing left to end it. The page stays.
  void EndPairingUnderWay();

  QTimer tm_GetPairStatus;

 protected:
  // The components both pages' designs have.
  struct Components {
    TAdvShaper* background;
    THTMLabel* steps;
    TAdvShapeButton* close;
    TAdvShapeButton* back;
  };

  TPairingPage(Wizard& wizard, QWidget* parent);
  ~TPairingPage() override;
  // Dresses the page once its components exist and binds Back and Close.
  void FormCreate(const Components& components, const char* backgroundImage,
                  const QString& section);
  // The confirmation page this page hands over to.
  virtual QWidget* CheckPage() const = 0;
  // Sends what takes the receiver out of pairing; Back's first step (both kinds).
  virtual void StopReceiverPairing() = 0;
  // Stops only this page's own kind, so that a device the console paired meanwhile is left
  // alone when the program ends.
  virtual void StopOwnPairing() = 0;
  // Stops this page's timers.
  virtual void StopPolling() = 0;
  virtual bool Polling() const = 0;

  // Takes the lock duetctl and the console hold while they pair, when it is free, so that
  // they find the receiver busy instead of mixing their frames with ours. Never waits: a
  // receiver another program holds is paired all the same, as it always was.
  void HoldReceiver(const QString& devicePath);

  // The device paired: the confirmation page takes this page's place.
  void Succeed();
  // The end of Back, once the pairing was stopped: a confirmation page shown meanwhile
  // closes, and the main page comes back at this page's place.
  void LeavePairing();

 private:
  std::unique_ptr<HidInterfaceLock> receiverLock_;
};
