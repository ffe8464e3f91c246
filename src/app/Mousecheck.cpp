/*
 * Gives the shared check page the mouse design's components and the "MouseCheck" text section, and
 * names the mouse pairing page as the one a no reopens.
 */
#include "Mousecheck.h"

#include "Mousepair.h"
#include "Wizard.h"
#include "ui_Mousecheck.h"

TMouseCheckForm::TMouseCheckForm(Wizard& wizard, QWidget* parent)
    : TCheckPage(wizard, parent), ui(new Ui::MouseCheckForm) {
  ui->setupUi(this);
  // This must run after setupUi, because the components only exist from then on.
  FormCreate({ui->advsp_BackgroundImage, ui->rb_Success, ui->rb_Fail, ui->advspbtn_Close,
              ui->advspbtn_Next, ui->advspbtn_Back, ui->htmlb_PairStep},
             QStringLiteral("MouseCheck"));
}

TMouseCheckForm::~TMouseCheckForm() = default;

QWidget* TMouseCheckForm::PairingPage() const {
  return wizard_.MousePairForm.get();
}
