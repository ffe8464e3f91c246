// The keyboard pairing page: puts a current receiver into pairing mode for a keyboard and
// polls once a second until a keyboard has paired. First-generation receivers cannot pair
// keyboards and are refused.
#pragma once

#include <QTimer>
#include <memory>

#include "PairingPage.h"

namespace Ui {
class KeyboardPairForm;
}

class TKeyboardPairForm : public TPairingPage {
  Q_OBJECT

 public:
  explicit TKeyboardPairForm(Wizard& wizard, QWidget* parent = nullptr);
  ~TKeyboardPairForm() override;

  void FormShow() override;
  void tm_GetPairStatusTimer() override;
  // The English instructions are longer: the main page has their captions moved before it
  // shows the page. Harmless to repeat.
  void FitEnglishTexts();

 protected:
  QWidget* CheckPage() const override;
  DeviceKind OwnKind() const override;
  void StopPolling() override { tm_GetPairStatus.stop(); }
  bool Polling() const override { return tm_GetPairStatus.isActive(); }

 private:
  std::unique_ptr<Ui::KeyboardPairForm> ui;
};
