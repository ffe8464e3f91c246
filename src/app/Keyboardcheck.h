// The keyboard's confirmation page (see CheckPage.h).
#pragma once

#include <memory>

#include "CheckPage.h"

namespace Ui {
class KeyboardCheckForm;
}

// This class only supplies its design and its pairing page. The answer handling all comes from
// TCheckPage.
class TKeyboardCheckForm : public TCheckPage {
  Q_OBJECT

 public:
  explicit TKeyboardCheckForm(Wizard& wizard, QWidget* parent = nullptr);
  ~TKeyboardCheckForm() override;

 protected:
  QWidget* PairingPage() const override;

 private:
  std::unique_ptr<Ui::KeyboardCheckForm> ui;
};
