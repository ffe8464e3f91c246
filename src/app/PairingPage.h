// What the mouse and the keyboard pairing pages share: their dress, the polls, the hand-over
// to their confirmation page on success, Back and the end of the program. What reaches the
// receiver is the wizard's pairing session's on the record's receiver, on that receiver's
// channel: the page hands it work and acts on the results as they come back, and never
// waits for a receiver.
#pragma once

#include <QTimer>
#include <cstdint>

#include "DeviceKind.h"
#include "PairingSession.h"
#include "SessionPoll.h"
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
  // A poll handed to the receiver's channel whose result has not come back.
  bool PollOut() const { return poll_.Out(); }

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
  // The device kind this page pairs.
  virtual DeviceKind OwnKind() const = 0;
  // Stops this page's timers.
  virtual void StopPolling() = 0;
  virtual bool Polling() const = 0;

  // Opens this page's pairing on the receiver of the pairing record; `angleCode` as the
  // session takes it. Leaves whatever the page did before behind.
  void StartPairing(int angleCode);
  // One poll, unless one is out already: a receiver that takes its time must not find the
  // ticks of its wait queued up behind it.
  void Poll();
  // What a poll found, on this page while it still pairs.
  virtual void Polled(const PairingSession::TickResult& tick);

  // The device paired: the confirmation page takes this page's place.
  void Succeed();
  // The end of Back, once the pairing was stopped: a confirmation page shown meanwhile
  // closes, and the main page comes back at this page's place.
  void LeavePairing();

 private:
  // Results of work handed in before the page left a pairing (Back, success, the end) are
  // dropped: they belong to a pairing that is over.
  unsigned run_ = 0;
  SessionPoll poll_;
};
