// The keyboard pairing page: puts a current receiver into pairing mode for a keyboard and
// polls once a second until a keyboard has paired. First-generation receivers cannot pair
// keyboards and are refused.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace Ui {
class KeyboardPairForm;
}

class TKeyboardPairForm : public QWidget {
  Q_OBJECT

 public:
  explicit TKeyboardPairForm(QWidget* parent = nullptr);
  ~TKeyboardPairForm() override;

  void FormShow();
  void tm_GetPairStatusTimer();
  void advspbtn_BackClick();
  void advspbtn_CloseClick();

  QTimer tm_GetPairStatus;

 protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void FormCreate();

  std::unique_ptr<Ui::KeyboardPairForm> ui;
};
