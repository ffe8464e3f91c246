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

#include "DeviceKind.h"
#include "PairingSession.h"
#include "ReceiverChannels.h"
#include "ReceiverFamily.h"
#include "SessionPoll.h"
#include "TestFormHost.h"

class QAbstractButton;
class QAction;
class QLineEdit;
class TAdvPopupMenu;

namespace Ui {
class TestForm;
}

// One entry of the device list as it is shown: the path, then the usage page and usage as
// four hex digits. The handlers take the path and the usage-page text from the entry's
// item data, never back out of this text.
QString DeviceListEntry(const QString& devicePath, uint16_t usagePage, uint16_t usage);

class TTestForm : public QWidget {
  Q_OBJECT

 public:
  // `host` is not owned and must outlive the console (nullptr: closing only hides). Every
  // transfer goes out on the channel of its receiver from `channels`, which must outlive the
  // console too and which the wizard's pages share; the buttons and timers hand the channel
  // work and show what comes back, and never wait for a receiver.
  TTestForm(TestFormHost* host, ReceiverChannels& channels, QWidget* parent = nullptr);
  ~TTestForm() override;

  // Rebuilds the list of HID interfaces; called on every device arrival or removal while
  // the console is shown.
  void RefreshDeviceList();
  // Sends the angle of the model last chosen to the receiver of `channel`; an angle without
  // a code sends nothing.
  void ApplySensorAngle(ReceiverChannel& channel);
  // A poll handed to a receiver's channel whose result has not come back.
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

  // The path and the usage-page text of the selected entry; empty when nothing is selected.
  QString SelectedDevicePath() const;
  QString SelectedUsagePage() const;
  // The channel of the selected receiver; null when nothing is selected.
  std::shared_ptr<ReceiverChannel> SelectedChannel();
  void Log(const QString& line);
  // Reads the ID of `kind` into its edit once it comes back; a failed read leaves the edit
  // as it was.
  void ReadIdInto(DeviceKind kind, ReceiverChannel& channel);
  void WriteIdFrom(DeviceKind kind);
  // Sends the angle code; a failure is logged once it is known.
  void SendAngle(ReceiverChannel& channel, int code);
  // What both pairing buttons do first: clear the log and take the selected receiver's
  // channel, which the console's pairings go on through from then on. Null when the
  // selection has no path or no usage-page text: nothing more.
  std::shared_ptr<ReceiverChannel> BeginPairingClick();
  void StartCurrentPairing(DeviceKind kind);
  // Another program held the receiver's lock when a pairing started here: the log says so.
  void SayIfBusy(const PairingSession::StartResult& start);
  void EndCurrentPairing(DeviceKind kind, bool paired);
  void EndV1Pairing(bool paired, std::optional<uint32_t> mouseId);
  void StopCurrentTimersWhenIdle();
  // One poll of the console's pairings, unless one is out: `polled` gets what it found.
  void Poll(const std::function<void(const PairingSession::TickResult&)>& polled);
  // What a poll of the console's pairings found.
  void CurrentPolled(const PairingSession::TickResult& tick);
  void V1Polled(const PairingSession::TickResult& tick);

  std::unique_ptr<Ui::TestForm> ui;
  TestFormHost* host_;
  ReceiverChannels& channels_;
  // The channel of the receiver the console's pairings run on, through its session there
  // (the console's policy: no pair flag with the start, the 15 s limit). Held while the
  // console lives, so that session lives on.
  std::shared_ptr<ReceiverChannel> pairing_;
  bool placed_ = false;
  SessionPoll poll_;
};
