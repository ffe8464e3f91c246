// The finish page: tells that the mouse or the keyboard is ready; Finish ends the program.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class FinishForm;
}

class TFinishForm : public QWidget {
  Q_OBJECT

 public:
  explicit TFinishForm(QWidget* parent = nullptr);
  ~TFinishForm() override;

  void FormShow();
  void advspbtn_BackClick();
  void advspbtn_FinishClick();
  void advspbtn_CloseClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void FormCreate();

  std::unique_ptr<Ui::FinishForm> ui;
};
