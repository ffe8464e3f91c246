// The finish page: tells that the mouse or the keyboard is ready; Finish ends the program.
#pragma once

#include <memory>

#include "WizardPage.h"

namespace Ui {
class FinishForm;
}

class TFinishForm : public TWizardPage {
  Q_OBJECT

 public:
  explicit TFinishForm(Wizard& wizard, QWidget* parent = nullptr);
  ~TFinishForm() override;

  void FormShow() override;
  void advspbtn_BackClick();
  void advspbtn_FinishClick();

 private:
  void FormCreate();
  // Stands where `checkPage` stands and shows the texts of the keyboard, or of the mouse.
  void ShowFor(bool keyboard, const QWidget* checkPage);

  std::unique_ptr<Ui::FinishForm> ui;
};
