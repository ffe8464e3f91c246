/*
 * Wires each confirmation page's buttons, skin and texts, then acts on the user's answer. Yes
 * shows the finish page, no reopens the pairing page in this page's place, and back returns to the
 * main page. The page takes the pairing page's position when it shows, so the steps appear in one
 * spot.
 */
#include "CheckPage.h"

#include <QRadioButton>

#include "Pairfinish.h"
#include "Skin_radiobutton.h"
#include "Skin_windowshape.h"
#include "TAdvShapeButton.h"
#include "TAdvShaper.h"
#include "THTMLabel.h"
#include "Wizard.h"

TCheckPage::TCheckPage(Wizard& wizard, QWidget* parent) : TWizardPage(wizard, parent) {}

TCheckPage::~TCheckPage() = default;

void TCheckPage::FormCreate(const Components& components, const QString& section) {
  PreparePage(false);
  rb_Success = components.success;
  rb_Fail = components.fail;
  connect(components.next, &QAbstractButton::clicked, this, &TCheckPage::advspbtn_NextClick);
  connect(components.back, &QAbstractButton::clicked, this, &TCheckPage::advspbtn_BackClick);
  connect(components.close, &QAbstractButton::clicked, this, &TCheckPage::advspbtn_CloseClick);
  // The skin holders are this page's own members, so each radio button's skin lives as long as the
  // page.
  DressSkin({components.background,
             kFormBackgroundImage,
             {{rb_Success, &skinSuccess}, {rb_Fail, &skinFail}},
             components.close,
             {components.back, components.next}});
  DressTexts({section,
              true,
              {{"htmlb_PairStep", components.steps},
               {"advspbtn_Next", components.next},
               {"advspbtn_Back", components.back}}});
}

void TCheckPage::FormShow() {
  // The answer of an earlier visit stays selected.
  if (QWidget* pairing = PairingPage()) move(pairing->pos());
}

// With neither answer selected Next does nothing and the page stays open.
void TCheckPage::advspbtn_NextClick() {
  if (rb_Success->isChecked()) {
    ShowInFront(wizard_.FinishForm.get());
    close();
  } else if (rb_Fail->isChecked()) {
    // Showing the pairing page starts a new pairing at the main page's place; it then stands
    // where this page was.
    if (QWidget* pairing = PairingPage()) {
      ShowInFront(pairing);
      // The move has to follow ShowInFront, because showing the pairing page first places it at
      // the main page's position.
      pairing->move(pos());
    }
    close();
  }
}

void TCheckPage::advspbtn_BackClick() {
  ReturnToMainPage();
}
