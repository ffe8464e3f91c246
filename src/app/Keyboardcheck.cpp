/*
 * Gives the shared check page the keyboard design's components and the "KeyboardCheck" text
 * section, and names the keyboard pairing page as the one a no reopens.
 */
#include "Keyboardcheck.h"

#include "Keyboardpair.h"
#include "Wizard.h"
#include "ui_Keyboardcheck.h"

TKeyboardCheckForm::TKeyboardCheckForm(Wizard& wizard, QWidget* parent)
    : TCheckPage(wizard, parent), ui(new Ui::KeyboardCheckForm) {
  ui->setupUi(this);
  // This must run after setupUi, because only then do the components handed over exist.
  FormCreate({ui->advsp_BackgroundImage, ui->rb_Success, ui->rb_Fail, ui->advspbtn_Close,
              ui->advspbtn_Next, ui->advspbtn_Back, ui->htmlb_PairStep},
             QStringLiteral("KeyboardCheck"));
}

TKeyboardCheckForm::~TKeyboardCheckForm() = default;

QWidget* TKeyboardCheckForm::PairingPage() const {
  return wizard_.KeyboardPairForm.get();
}
