// The confirmation pages: after a pairing the user checks that the paired device is the one
// in hand (pointer moves, Windows key works) and answers yes or no.
#pragma once

#include <QWidget>
#include <memory>

class TskinRadioButton;
namespace Ui {
class MouseCheckForm;
class KeyboardCheckForm;
}  // namespace Ui

// Both pages behave alike; they differ in the pairing page they come from and reopen.
class TCheckPage : public QWidget {
  Q_OBJECT

 public:
  void FormShow();
  void advspbtn_NextClick();
  void advspbtn_BackClick();
  void advspbtn_CloseClick();

 protected:
  explicit TCheckPage(QWidget* parent);
  ~TCheckPage() override;
  // Dresses the page once its components exist; `section` names its texts.
  void FormCreate(const QString& section);
  // The pairing page this page follows and reopens on the answer no.
  virtual QWidget* PairingPage() const = 0;

  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::unique_ptr<TskinRadioButton> skinSuccess;
  std::unique_ptr<TskinRadioButton> skinFail;
};

class TMouseCheckForm : public TCheckPage {
  Q_OBJECT

 public:
  explicit TMouseCheckForm(QWidget* parent = nullptr);
  ~TMouseCheckForm() override;

 protected:
  QWidget* PairingPage() const override;

 private:
  std::unique_ptr<Ui::MouseCheckForm> ui;
};
