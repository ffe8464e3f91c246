#include "Keyboardcheck.h"

#include "Keyboardpair.h"
#include "Mainunit.h"
#include "ui_Keyboardcheck.h"

TKeyboardCheckForm::TKeyboardCheckForm(QWidget* parent)
    : TCheckPage(parent), ui(new Ui::KeyboardCheckForm) {
  ui->setupUi(this);
  FormCreate(QStringLiteral("KeyboardCheck"));
}

TKeyboardCheckForm::~TKeyboardCheckForm() = default;

QWidget* TKeyboardCheckForm::PairingPage() const {
  return KeyboardPairForm;
}
