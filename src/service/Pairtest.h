// The service console: an ordinary framed window for engineers, reached from the main page
// with a password. It lists HID interfaces, reads and writes the IDs a receiver stores,
// sets the sensor angle and pairs a mouse or keyboard by hand with a running log. It knows
// the wizard only through TestFormHost, so it can grow without pulling in the pages.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "PairingSession.h"
#include "ReceiverFamily.h"
#include "ReceiverLink.h"
#include "SessionPoll.h"
#include "TestFormHost.h"

class QAbstractButton;
class QAction;
class QLineEdit;
class TAdvPopupMenu;

namespace Ui {
class TestForm;
}

// One entry of the device list: the path, then the usage page and usage as four hex digits.
// The handlers split it at blanks: field 0 is the path, field 2 the usage-page text.
QString DeviceListEntry(const QString& devicePath, uint16_t usagePage, uint16_t usage);

class TTestForm : public QWidget {
  Q_OBJECT

 public:
  // `host` is not owned and must outlive the console (nullptr: closing only hides). Every
  // transfer goes out on `link`'s worker, which must outlive the console too; the buttons
  // and timers hand it work and show what comes back, and never wait for a receiver.
  TTestForm(TestFormHost* host, ReceiverLink& link, QWidget* parent = nullptr);
  ~TTestForm() override;

  // Rebuilds the list of HID interfaces; called on every device arrival or removal while
  // the console is shown.
  void RefreshDeviceList();
  // Sends the angle of the model last chosen; an angle without a code sends nothing.
  void ApplySensorAngle(const QString& devicePath);
  // A poll handed to the link whose result has not come back.
  bool PollOut() const { return poll_.Out(); }

  // Handlers, public so that tests and the screenshot walk can drive them without a mouse
  // or a clock.
  void cb_UsbDeviceListChange();
  void cb_AllDeviceClick();
  void advcb_ModelClick();
  void ModelItemClick(QAction* item);
  void btn_MousePairClick();
  void btn_KeyboardPairClick();
  void btn_MouseIDReadClick();
  void btn_MouseIDWriteClick();
  void btn_KeyboardIDReadClick();
  void btn_KeyboardIDWriteClick();
  void btn_SensorAngleClick(QAbstractButton* sender);
  void tm_GetPairStatusTimer();
  void tm_SetPairStopTimer();
  void tm_GetV1PairStatusTimer();
  // The program is ending: the pairings started here are stopped on the receiver, since
  // the timers that would have ended them end with the program.
  void EndPairingsUnderWay();

  TAdvPopupMenu* advpm_Model = nullptr;
  QTimer tm_GetPairStatus;
  QTimer tm_SetPairStop;
  QTimer tm_GetV1PairStatus;

  // A current-family pairing started here is under way.
  bool mousePairing = false;
  bool keyboardPairing = false;
  // Degrees of the model last chosen in the model menu.
  int32_t selectedAngle = 0;
  // Shown after "...配對中..." while a pairing runs; back to 14 when it ends.
  int32_t mouseCountdown = 14;
  int32_t keyboardCountdown = 14;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  void BuildModelMenu();

  // Field 0 and field 2 of the selected entry; empty when nothing is selected.
  QString SelectedDevicePath() const;
  QString SelectedUsagePage() const;
  void Log(const QString& line);
  // Reads the ID into its edit once it comes back; a failed read leaves the edit as it was.
  void ReadIdInto(bool mouse, const QString& devicePath);
  void WriteIdFrom(bool mouse);
  // Sends the angle code; a failure is logged once it is known.
  void SendAngle(const QString& devicePath, int code);
  // What both pairing buttons do first: clear the log and take the selected receiver's path
  // and family. False when the selection has no path or no usage-page text: nothing more.
  bool BeginPairingClick(QString* devicePath, ReceiverFamily* family);
  void StartCurrentPairing(bool mouse, const QString& devicePath);
  void EndCurrentPairing(bool mouse, bool paired);
  void EndV1Pairing(bool paired, std::optional<uint32_t> mouseId);
  void StopCurrentTimersWhenIdle();
  // One poll of the console's pairings, unless one is out: `polled` gets what it found.
  void Poll(const std::function<void(const PairingSession::TickResult&)>& polled);
  // What a poll of the console's pairings found.
  void CurrentPolled(const PairingSession::TickResult& tick);
  void V1Polled(const PairingSession::TickResult& tick);

  std::unique_ptr<Ui::TestForm> ui;
  TestFormHost* host_;
  ReceiverLink& link_;
  // The console's pairings: its own session, with the console's policy (no pair flag with
  // the start, the 15 s limit), on the link's worker.
  const std::shared_ptr<PairingSession> session_ =
      std::make_shared<PairingSession>(kConsolePairPolicy);
  bool placed_ = false;
  SessionPoll poll_;
};
