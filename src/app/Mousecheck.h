// The mouse's confirmation page (see CheckPage.h).
#pragma once

#include <memory>

#include "CheckPage.h"

namespace Ui {
class MouseCheckForm;
}

// This class supplies only its design and its pairing page. TCheckPage handles the answer.
class TMouseCheckForm : public TCheckPage {
  Q_OBJECT

 public:
  explicit TMouseCheckForm(Wizard& wizard, QWidget* parent = nullptr);
  ~TMouseCheckForm() override;

 protected:
  QWidget* PairingPage() const override;

 private:
  std::unique_ptr<Ui::MouseCheckForm> ui;
};
