// The keyboard's confirmation page (see Mousecheck.h).
#pragma once

#include "Mousecheck.h"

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
