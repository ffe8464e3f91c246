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

// A current receiver's status byte says a mouse has paired (bits 4-5 hold state 2).
bool MousePaired(uint8_t status);

// What one first-generation tick does. A changed mouse ID is the only sign of success; the
// status value only tells whether the receiver's own pairing window is still open.
enum class V1Tick { Poll, Restart, Success };
V1Tick DecideV1Tick(uint16_t status, uint32_t mouseId, uint32_t recordedId);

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
