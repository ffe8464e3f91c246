// The mouse pairing page: puts the receiver into pairing mode for a mouse, sets the sensor
// angle of the chosen model and polls once a second until a mouse has paired. A
// first-generation receiver is polled by its own timer.
#pragma once

#include <QTimer>
#include <memory>

#include "PairingPage.h"

namespace Ui {
class MousePairForm;
}

class TMousePairForm : public TPairingPage {
  Q_OBJECT

 public:
  explicit TMousePairForm(Wizard& wizard, QWidget* parent = nullptr);
  ~TMousePairForm() override;

  void FormShow() override;
  void tm_GetPairStatusTimer() override;
  void tm_GetV1PairStatusTimer();
  // The English instructions are longer: the main page has their captions made smaller and
  // moved before it shows the page. Harmless to repeat.
  void FitEnglishTexts();

  QTimer tm_GetV1PairStatus;

 protected:
  QWidget* CheckPage() const override;
  DeviceKind OwnKind() const override;
  void StopPolling() override;
  bool Polling() const override;
  void Polled(const PairingSession::TickResult& tick) override;

 private:
  std::unique_ptr<Ui::MousePairForm> ui;
};
