/*
 * The finish page is built as a non-main wizard page with Back, Finish and Close bound, and is
 * dressed from the skin and the PairFinish language section. When shown, it moves to the
 * confirmation page's place and shows either the keyboard texts or the mouse texts. Finish runs
 * the same handler as Close, and Back returns to the main page.
 */
#include "Pairfinish.h"

#include "Keyboardcheck.h"
#include "Mainunit.h"
#include "Mousecheck.h"
#include "Skin_windowshape.h"
#include "Wizard.h"
#include "ui_Pairfinish.h"

namespace {
const QString kSection = QStringLiteral("PairFinish");
}

TFinishForm::TFinishForm(Wizard& wizard, QWidget* parent)
    : TWizardPage(wizard, parent), ui(new Ui::FinishForm) {
  ui->setupUi(this);
  PreparePage(false);
  connect(ui->advspbtn_Back, &QAbstractButton::clicked, this, &TFinishForm::advspbtn_BackClick);
  connect(ui->advspbtn_Finish, &QAbstractButton::clicked, this, &TFinishForm::advspbtn_FinishClick);
  connect(ui->advspbtn_Close, &QAbstractButton::clicked, this, &TFinishForm::advspbtn_CloseClick);
  FormCreate();
}

TFinishForm::~TFinishForm() = default;

void TFinishForm::FormCreate() {
  DressSkin({ui->advsp_BackgroundImage,
             kFormBackgroundImage,
             {},
             ui->advspbtn_Close,
             {ui->advspbtn_Back},
             ui->advspbtn_Finish});
  DressTexts({kSection,
              false,
              {{"htmlb_Mouse", ui->htmlb_Mouse},
               {"htmlb_Keyboard", ui->htmlb_Keyboard},
               {"advspbtn_Finish", ui->advspbtn_Finish},
               {"advspbtn_Back", ui->advspbtn_Back}}});
}

void TFinishForm::FormShow() {
  const TMainForm* main = wizard_.MainForm.get();
  // Without the main page neither choice can be read, so the page is left as it is.
  if (!main) return;
  if (main->KeyboardChosen()) ShowFor(true, wizard_.KeyboardCheckForm.get());
  // This runs after the keyboard call, so when both are chosen the mouse texts and the mouse check
  // page's position win.
  if (main->MouseChosen()) ShowFor(false, wizard_.MouseCheckForm.get());
}

void TFinishForm::ShowFor(bool keyboard, const QWidget* checkPage) {
  // A null check page leaves the page where it stands.
  if (checkPage) move(checkPage->pos());
  ui->lb_MouseTitle->setVisible(!keyboard);
  ui->htmlb_Mouse->setVisible(!keyboard);
  ui->lb_KeyboardTitle->setVisible(keyboard);
  ui->htmlb_Keyboard->setVisible(keyboard);
}

void TFinishForm::advspbtn_BackClick() {
  ReturnToMainPage();
}

void TFinishForm::advspbtn_FinishClick() {
  advspbtn_CloseClick();
}
