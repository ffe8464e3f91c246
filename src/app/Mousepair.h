// The mouse pairing page: puts the receiver into pairing mode for a mouse, sets the sensor
// angle of the chosen model and polls once a second until a mouse has paired.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace Ui {
class MousePairForm;
}

class TMousePairForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMousePairForm(QWidget* parent = nullptr);
  ~TMousePairForm() override;

  void FormShow();
  void tm_GetPairStatusTimer();
  void tm_GetV1PairStatusTimer();
  void advspbtn_BackClick();
  void advspbtn_CloseClick();
  void ApplySensorAngle(const QString& devicePath);

  QTimer tm_GetPairStatus;
  QTimer tm_GetV1PairStatus;

 protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void FormCreate();
  void Succeed();

  std::unique_ptr<Ui::MousePairForm> ui;
};
