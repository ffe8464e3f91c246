// What the two confirmation pages share: after a pairing the user checks that the paired
// device is the one in hand (pointer moves, Windows key works) and answers yes or no.
#pragma once

#include <memory>

#include "WizardPage.h"

class QRadioButton;
class THTMLabel;
class TskinRadioButton;

// Both pages behave alike; they differ in their design texts and in the pairing page they
// come from and reopen.
class TCheckPage : public TWizardPage {
  Q_OBJECT

 public:
  void FormShow() override;
  void advspbtn_NextClick();
  void advspbtn_BackClick();

 protected:
  // The components both pages' designs have.
  struct Components {
    TAdvShaper* background;
    QRadioButton* success;
    QRadioButton* fail;
    TAdvShapeButton* close;
    TAdvShapeButton* next;
    TAdvShapeButton* back;
    THTMLabel* steps;
  };

  TCheckPage(Wizard& wizard, QWidget* parent);
  ~TCheckPage() override;
  // Dresses the page once its components exist; `section` names its texts.
  void FormCreate(const Components& components, const QString& section);
  // The pairing page this page follows and reopens on the answer no.
  virtual QWidget* PairingPage() const = 0;

 private:
  QRadioButton* rb_Success = nullptr;
  QRadioButton* rb_Fail = nullptr;
  std::unique_ptr<TskinRadioButton> skinSuccess;
  std::unique_ptr<TskinRadioButton> skinFail;
};
