#include "Pairtest.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStringList>

#include "Dialogs.h"
#include "EnableTimer.h"
#include "Hid_par2402.h"
#include "IO_HID.h"
#include "MouseModelMenu.h"
#include "PairingStep.h"
#include "ReceiverExchanges.h"
#include "ReceiverId.h"
#include "TAdvPopupMenu.h"
#include "THTMLabel.h"
#include "Utils_mathcarry.h"
#include "ui_Pairtest.h"

namespace {

constexpr int32_t kCountdownStart = 14;

const QString kMouseSteps = QStringLiteral(
    "1.選擇型號<br>2.卸下滑鼠電池<br>3.按下軟體內的<b>滑鼠配對</b><br>4.按住滑鼠的<b>中、右鍵</"
    "b>並<b>裝上電池</b><br>5.將滑鼠靠近接收器後放開<b>中、右鍵</b>");
const QString kKeyboardSteps = QStringLiteral(
    "1.卸下鍵盤電池<br>2.按下軟體內的<b>鍵盤配對</b><br>3.<b>裝上電池</b>後將鍵盤靠近後接收器<br>");

const QString kMousePairStart = QStringLiteral("滑鼠配對開始");
const QString kMousePairing = QStringLiteral("滑鼠配對中");
const QString kMousePaired = QStringLiteral("滑鼠配對成功");
const QString kMousePairFailed = QStringLiteral("滑鼠配對失敗，請再次配對");
const QString kKeyboardPairStart = QStringLiteral("鍵盤配對開始");
const QString kKeyboardPairing = QStringLiteral("鍵盤配對中");
const QString kKeyboardPaired = QStringLiteral("鍵盤配對成功");
const QString kKeyboardPairFailed = QStringLiteral("鍵盤配對失敗，請再次配對");
const QString kNoKeyboardOnV1 = QStringLiteral("此接收器無法配對鍵盤");
// Our own lines: what the engineer needs to know when the receiver does not answer.
const QString kStatusReadFailed = QStringLiteral("讀取配對狀態失敗");
const QString kReceiverGone = QStringLiteral("找不到接收器");
const QString kTooManyReceivers = QStringLiteral("找到多個接收器介面，請勾選「全裝置」");
const QString kReceiverBusy = QStringLiteral("接收器忙碌：另一個程式正在配對");

// Where a device-list entry keeps its receiver's path and usage-page text.
constexpr int kPathRole = Qt::UserRole;
constexpr int kUsagePageRole = Qt::UserRole + 1;

QString IdReadFailed(DeviceKind kind) {
  return kind == DeviceKind::Mouse ? QStringLiteral("讀取滑鼠ID失敗")
                                   : QStringLiteral("讀取鍵盤ID失敗");
}

// Qt shows a plain QWidget window to screen readers as a filler, which they do not announce
// as a window: the console shows as the frame it is, named by its title.
QAccessibleInterface* ConsoleAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("TTestForm") && object && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  return nullptr;
}

}  // namespace

QString DeviceListEntry(const QString& devicePath, uint16_t usagePage, uint16_t usage) {
  return devicePath + QStringLiteral(" [UsagePage= ") + HexText(usagePage, 4) +
         QStringLiteral(" Usage= ") + HexText(usage, 4) + QStringLiteral("]");
}

TTestForm::TTestForm(TestFormHost* host, ReceiverChannels& channels, QWidget* parent)
    : QWidget(parent, Qt::Window), ui(new Ui::TestForm), host_(host), channels_(channels) {
  static const bool installed = [] {
    QAccessible::installFactory(ConsoleAccessibleFactory);
    return true;
  }();
  (void)installed;
  ui->setupUi(this);
  setObjectName(QStringLiteral("TestForm"));
  // The design's size is the client area; the frame comes on top of it.
  resize(871, 445);

  QFont status = ui->lb_MouseStatus->font();
  status.setPixelSize(21);
  ui->lb_MouseStatus->setFont(status);
  ui->lb_KeyboardStatus->setFont(status);
  // Instruction labels are made for the dark wizard pages; this window keeps the
  // system's colours, so they take its text colour.
  for (THTMLabel* steps : {ui->HTMLabel1, ui->HTMLabel2}) {
    QPalette plain = steps->palette();
    plain.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    steps->setPalette(plain);
  }
  ui->HTMLabel1->AddHTML(kMouseSteps);
  ui->HTMLabel2->AddHTML(kKeyboardSteps);
  ui->advcb_Model->SetText(QStringLiteral("型號選擇"));
  BuildModelMenu();

  tm_GetPairStatus.setInterval(1000);
  tm_SetPairStop.setInterval(kConsolePairPolicy.timeLimitMs);
  tm_GetV1PairStatus.setInterval(1000);
  connect(&tm_GetPairStatus, &QTimer::timeout, this, &TTestForm::tm_GetPairStatusTimer);
  connect(&tm_SetPairStop, &QTimer::timeout, this, &TTestForm::tm_SetPairStopTimer);
  connect(&tm_GetV1PairStatus, &QTimer::timeout, this, &TTestForm::tm_GetV1PairStatusTimer);

  connect(ui->cb_UsbDeviceList, &QComboBox::currentIndexChanged, this,
          &TTestForm::cb_UsbDeviceListChange);
  connect(ui->cb_AllDevice, &QAbstractButton::clicked, this, &TTestForm::cb_AllDeviceClick);
  connect(ui->advcb_Model, &TAdvSmoothComboBox::clicked, this, &TTestForm::advcb_ModelClick);
  connect(ui->btn_MousePair, &QAbstractButton::clicked, this, &TTestForm::btn_MousePairClick);
  connect(ui->btn_KeyboardPair, &QAbstractButton::clicked, this, &TTestForm::btn_KeyboardPairClick);
  connect(ui->btn_MouseIDRead, &QAbstractButton::clicked, this, &TTestForm::btn_MouseIDReadClick);
  connect(ui->btn_MouseIDWrite, &QAbstractButton::clicked, this, &TTestForm::btn_MouseIDWriteClick);
  connect(ui->btn_KeyboardIDRead, &QAbstractButton::clicked, this,
          &TTestForm::btn_KeyboardIDReadClick);
  connect(ui->btn_KeyboardIDWrite, &QAbstractButton::clicked, this,
          &TTestForm::btn_KeyboardIDWriteClick);
  for (QAbstractButton* button : {static_cast<QAbstractButton*>(ui->btn_SensorAngle),
                                  static_cast<QAbstractButton*>(ui->btn_SensorAngle90),
                                  static_cast<QAbstractButton*>(ui->btn_SensorAngle180),
                                  static_cast<QAbstractButton*>(ui->btn_SensorAngle270)}) {
    connect(button, &QAbstractButton::clicked, this,
            [this, button] { btn_SensorAngleClick(button); });
  }
  FormCreate();
}

TTestForm::~TTestForm() = default;

void TTestForm::BuildModelMenu() {
  advpm_Model = new TAdvPopupMenu(this);
  advpm_Model->setObjectName(QStringLiteral("advpm_Model"));
  FillMouseModelMenu(advpm_Model, [this](QAction* item, bool reachable) {
    if (reachable) connect(item, &QAction::triggered, this, [this, item] { ModelItemClick(item); });
  });
}

void TTestForm::FormCreate() {
  RefreshDeviceList();
  mousePairing = false;
  keyboardPairing = false;
  selectedAngle = 0;
}

void TTestForm::RefreshDeviceList() {
  QComboBox* list = ui->cb_UsbDeviceList;
  {
    // One selection change per refresh, run below once the list is complete.
    const QSignalBlocker quiet(list);
    list->clear();
    QStringList paths;
    if (ui->cb_AllDevice->isChecked()) {
      FindHidDevices(&paths, -1, -1, -1, -1);
    } else {
      FindHidDevicesByLists(&paths, nullptr, nullptr, kReceiverUsagePages, nullptr);
      if (paths.size() > 1) {
        Log(kTooManyReceivers);
        paths.clear();
      }
    }
    for (const QString& path : paths) {
      uint16_t usagePage = 0;
      uint16_t usage = 0;
      // An interface whose identity cannot be read any more has gone since the search.
      if (!GetHidDeviceInfo(path, nullptr, nullptr, &usagePage, &usage, nullptr)) continue;
      list->addItem(DeviceListEntry(path, usagePage, usage), path);
      list->setItemData(list->count() - 1, HexText(usagePage, 4), kUsagePageRole);
    }
    list->setCurrentIndex(list->count() > 0 ? 0 : -1);
  }
  cb_UsbDeviceListChange();
}

QString TTestForm::SelectedDevicePath() const {
  return ui->cb_UsbDeviceList->currentData(kPathRole).toString();
}

QString TTestForm::SelectedUsagePage() const {
  return ui->cb_UsbDeviceList->currentData(kUsagePageRole).toString();
}

std::shared_ptr<ReceiverChannel> TTestForm::SelectedChannel() {
  const QString path = SelectedDevicePath();
  if (path.isEmpty()) return nullptr;
  return channels_.For(path, ReceiverFamilyOf(SelectedUsagePage()));
}

void TTestForm::Log(const QString& line) {
  ui->RichEdit1->append(line);
  QScrollBar* bar = ui->RichEdit1->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TTestForm::ReadIdInto(DeviceKind kind, ReceiverChannel& channel) {
  channel.Post(this, ReadIdOf(channel.Path(), kind), [this, kind](const IdRead& read) {
    if (!read.id) {
      // The edit keeps the last ID known; a made-up value could be written back by mistake.
      Log(IdReadFailed(kind));
      return;
    }
    (kind == DeviceKind::Mouse ? ui->le_MouseID : ui->le_KeyboardID)
        ->setText(UnsignedDecimalText(*read.id));
  });
}

void TTestForm::cb_UsbDeviceListChange() {
  const std::shared_ptr<ReceiverChannel> channel = SelectedChannel();
  if (!channel) return;
  if (SelectedUsagePage() == QLatin1String("FF02")) {
    channel->Post([path = channel->Path()] {
      SetMousePairFlag(path, true);
      SetKeyboardPairFlag(path, true);
    });
  }
  ReadIdInto(DeviceKind::Mouse, *channel);
  ReadIdInto(DeviceKind::Keyboard, *channel);
}

void TTestForm::cb_AllDeviceClick() {
  RefreshDeviceList();
  if (ui->cb_AllDevice->isChecked()) {
    ui->cb_UsbDeviceList->setEnabled(true);
    ui->btn_MousePair->setEnabled(true);
  } else {
    ui->cb_UsbDeviceList->setEnabled(false);
  }
}

void TTestForm::advcb_ModelClick() {
  PopUpMouseModelMenu(advpm_Model, ui->advcb_Model);
}

void TTestForm::ModelItemClick(QAction* item) {
  selectedAngle = ChooseMouseModel(item, ui->advcb_Model).angle;
  ui->btn_MousePair->setEnabled(true);
}

void TTestForm::ApplySensorAngle(ReceiverChannel& channel) {
  const int code = SensorAngleCode(selectedAngle);
  if (code >= 0) SendAngle(channel, code);
}

void TTestForm::SendAngle(ReceiverChannel& channel, int code) {
  channel.Post(this, SetAngleOf(channel.Path(), code), [this](const Sent& sent) {
    if (!sent.ok) Log(QStringLiteral("角度變換失敗"));
  });
}

std::shared_ptr<ReceiverChannel> TTestForm::BeginPairingClick() {
  ui->RichEdit1->clear();
  if (SelectedDevicePath().isEmpty() || SelectedUsagePage().isEmpty()) return nullptr;
  std::shared_ptr<ReceiverChannel> channel = SelectedChannel();
  if (pairing_ && pairing_ != channel) {
    // The console's timers follow one receiver: what it still pairs on the last one is
    // stopped there, as at the program's end, instead of being left pairing with its lock
    // held and nobody to end it.
    pairing_->PostPairing(PairFront::Console, [](PairingSession& session) { session.End(false); });
  }
  pairing_ = channel;
  return channel;
}

void TTestForm::btn_MousePairClick() {
  const std::shared_ptr<ReceiverChannel> channel = BeginPairingClick();
  if (!channel) return;
  if (channel->Family() == ReceiverFamily::FirstGeneration) {
    // The ID before pairing is what a paired mouse is told apart by; the session reads it
    // with the start.
    channel->PostPairing(
        PairFront::Console, this,
        [](PairingSession& session) { return session.Start(DeviceKind::Mouse); },
        [this](const PairingSession::StartResult& start) {
          SayIfBusy(start);
          if (start.baseline) {
            ui->le_MouseID->setText(UnsignedDecimalText(*start.baseline));
          } else {
            Log(IdReadFailed(DeviceKind::Mouse));
          }
        });
    Log(kMousePairStart);
    ui->lb_MouseStatus->setText(kMousePairStart);
    EnableTimer(tm_GetV1PairStatus);
  } else if (channel->Family() == ReceiverFamily::Current) {
    StartCurrentPairing(DeviceKind::Mouse);
  }
  ApplySensorAngle(*channel);
}

void TTestForm::btn_KeyboardPairClick() {
  const std::shared_ptr<ReceiverChannel> channel = BeginPairingClick();
  if (!channel) return;
  if (channel->Family() == ReceiverFamily::FirstGeneration) {
    Log(kNoKeyboardOnV1);
    ui->lb_KeyboardStatus->setText(kNoKeyboardOnV1);
  } else if (channel->Family() == ReceiverFamily::Current) {
    StartCurrentPairing(DeviceKind::Keyboard);
  }
}

void TTestForm::StartCurrentPairing(DeviceKind kind) {
  const bool mouse = kind == DeviceKind::Mouse;
  // The ID before pairing, for the engineer to compare with the paired device's.
  ReadIdInto(kind, *pairing_);
  pairing_->PostPairing(
      PairFront::Console, this, [kind](PairingSession& session) { return session.Start(kind); },
      [this](const PairingSession::StartResult& start) { SayIfBusy(start); });
  const QString& started = mouse ? kMousePairStart : kKeyboardPairStart;
  Log(started);
  (mouse ? ui->lb_MouseStatus : ui->lb_KeyboardStatus)->setText(started);
  (mouse ? mousePairing : keyboardPairing) = true;
  EnableTimer(tm_GetPairStatus);
  EnableTimer(tm_SetPairStop);
}

void TTestForm::SayIfBusy(const PairingSession::StartResult& start) {
  // The pairing goes on, as it always did; the engineer learns why it may go wrong.
  if (start.busy) Log(kReceiverBusy);
}

void TTestForm::EndCurrentPairing(DeviceKind kind, bool paired) {
  const bool mouse = kind == DeviceKind::Mouse;
  const QString& text = mouse ? (paired ? kMousePaired : kMousePairFailed)
                              : (paired ? kKeyboardPaired : kKeyboardPairFailed);
  Log(text);
  (mouse ? ui->lb_MouseStatus : ui->lb_KeyboardStatus)->setText(text);
  (mouse ? mousePairing : keyboardPairing) = false;
  (mouse ? mouseCountdown : keyboardCountdown) = kCountdownStart;
}

void TTestForm::StopCurrentTimersWhenIdle() {
  if (mousePairing || keyboardPairing) return;
  tm_GetPairStatus.stop();
  tm_SetPairStop.stop();
}

void TTestForm::tm_GetPairStatusTimer() {
  if (SelectedDevicePath().isEmpty() || (pairing_ && pairing_->Left())) {
    // Nothing to ask: the pairing goes on until the stop timer ends it.
    Log(kReceiverGone);
    CurrentPolled({});
    return;
  }
  Poll([this](const PairingSession::TickResult& tick) {
    if (!tick.status) Log(kStatusReadFailed);
    CurrentPolled(tick);
  });
}

void TTestForm::Poll(const std::function<void(const PairingSession::TickResult&)>& polled) {
  // A timer runs only after a start, which chose the channel.
  if (pairing_) poll_.Post(pairing_, PairFront::Console, this, polled);
}

void TTestForm::CurrentPolled(const PairingSession::TickResult& tick) {
  struct Kind {
    DeviceKind deviceKind;
    bool& pairing;
    int32_t& countdown;
    const QString& pairingLine;
    QLabel* label;
  };
  const Kind kinds[] = {
      {DeviceKind::Mouse, mousePairing, mouseCountdown, kMousePairing, ui->lb_MouseStatus},
      {DeviceKind::Keyboard, keyboardPairing, keyboardCountdown, kKeyboardPairing,
       ui->lb_KeyboardStatus},
  };
  for (const Kind& kind : kinds) {
    if (!kind.pairing) continue;
    const bool mouse = kind.deviceKind == DeviceKind::Mouse;
    const KindResult& result = tick.Of(kind.deviceKind);
    if (!result.open || result.decision == PairDecision::KeepPolling) {
      Log(kind.pairingLine);
      kind.label->setText(kind.pairingLine + QStringLiteral("...") + DecimalText(kind.countdown));
      --kind.countdown;
      continue;
    }
    const bool paired = result.decision == PairDecision::Paired;
    EndCurrentPairing(kind.deviceKind, paired);
    if (!paired) continue;
    if (result.pairedId) {
      (mouse ? ui->le_MouseID : ui->le_KeyboardID)->setText(UnsignedDecimalText(*result.pairedId));
    } else {
      Log(IdReadFailed(kind.deviceKind));
    }
  }
  StopCurrentTimersWhenIdle();
}

void TTestForm::tm_SetPairStopTimer() {
  // No more polls: the limit is up. The pairings end once the stops have gone out, after
  // a poll still out, whose answer may yet be that a device paired.
  tm_GetPairStatus.stop();
  tm_SetPairStop.stop();
  // With the receiver gone there is nothing to stop, but the pairings still end here:
  // otherwise they would wait for a receiver that may never come back.
  if (SelectedDevicePath().isEmpty() && (mousePairing || keyboardPairing)) Log(kReceiverGone);
  const auto endPairings = [this] {
    if (mousePairing) EndCurrentPairing(DeviceKind::Mouse, false);
    if (keyboardPairing) EndCurrentPairing(DeviceKind::Keyboard, false);
  };
  // A receiver that has left has nothing to stop, and its channel would drop the answer.
  if (!pairing_ || pairing_->Left()) {
    endPairings();
    return;
  }
  pairing_->PostPairing(
      PairFront::Console, this, [](PairingSession& session) { return session.Expire(); },
      [endPairings](const std::array<bool, 2>&) { endPairings(); });
}

void TTestForm::EndPairingsUnderWay() {
  // A device may have paired since the last poll: the session leaves that one as it is.
  if (pairing_) {
    pairing_->PostPairing(PairFront::Console, [](PairingSession& session) { session.End(false); });
  }
  mousePairing = false;
  keyboardPairing = false;
  tm_GetPairStatus.stop();
  tm_SetPairStop.stop();
  tm_GetV1PairStatus.stop();
}

void TTestForm::EndV1Pairing(bool paired, std::optional<uint32_t> mouseId) {
  const QString& text = paired ? kMousePaired : kMousePairFailed;
  Log(text);
  ui->lb_MouseStatus->setText(text);
  if (mouseId) ui->le_MouseID->setText(UnsignedDecimalText(*mouseId));
  tm_GetV1PairStatus.stop();
}

void TTestForm::tm_GetV1PairStatusTimer() {
  const QString path = SelectedDevicePath();
  // No stop timer guards this pairing: without a receiver it would poll for ever. The
  // list can name a receiver that has gone, since it follows device changes only while
  // the console is shown.
  if (path.isEmpty() || !GetHidDeviceInfo(path, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    Log(kReceiverGone);
    EndV1Pairing(false, std::nullopt);
    if (pairing_) {
      pairing_->PostPairing(PairFront::Console,
                            [](PairingSession& session) { session.End(false); });
    }
    return;
  }
  Poll([this](const PairingSession::TickResult& tick) {
    if (tm_GetV1PairStatus.isActive()) V1Polled(tick);
  });
}

void TTestForm::V1Polled(const PairingSession::TickResult& tick) {
  const FirstGenerationReading& reading = tick.reading;
  if (!reading.value) {
    Log(kStatusReadFailed);
    return;
  }
  if (*reading.value != 0) {
    Log(kMousePairing);
    ui->lb_MouseStatus->setText(kMousePairing + QStringLiteral("...") +
                                DecimalText(*reading.value));
  }
  if (!reading.mouseId) {
    Log(IdReadFailed(DeviceKind::Mouse));
    return;
  }
  const PairDecision decision = tick.Of(DeviceKind::Mouse).decision;
  if (decision == PairDecision::KeepPolling) return;
  EndV1Pairing(decision == PairDecision::Paired, reading.mouseId);
}

void TTestForm::btn_MouseIDReadClick() {
  if (const std::shared_ptr<ReceiverChannel> channel = SelectedChannel()) {
    ReadIdInto(DeviceKind::Mouse, *channel);
  }
}

void TTestForm::btn_KeyboardIDReadClick() {
  if (const std::shared_ptr<ReceiverChannel> channel = SelectedChannel()) {
    ReadIdInto(DeviceKind::Keyboard, *channel);
  }
}

void TTestForm::WriteIdFrom(DeviceKind kind) {
  const std::shared_ptr<ReceiverChannel> channel = SelectedChannel();
  if (!channel) return;
  const bool mouse = kind == DeviceKind::Mouse;
  const QString text = (mouse ? ui->le_MouseID : ui->le_KeyboardID)->text().trimmed();
  const QString what = mouse ? QStringLiteral("滑鼠ID") : QStringLiteral("鍵盤ID");
  uint32_t id = 0;
  if (!ParseReceiverId(text, &id)) {
    CurrentDialogs().ShowMessage(
        QStringLiteral("「%1」不是有效的%2，未寫入。\n請輸入 0 至 4294967295 或 -2147483648 至 -1 "
                       "的整數。")
            .arg(text, what),
        QStringLiteral("TestForm"));
    return;
  }
  channel->Post(this, WriteIdOf(channel->Path(), kind, id), [this, what, id](const Sent& written) {
    Log(QStringLiteral("寫入%1 %2 %3")
            .arg(what, UnsignedDecimalText(id),
                 written.ok ? QStringLiteral("成功") : QStringLiteral("失敗")));
  });
}

void TTestForm::btn_MouseIDWriteClick() {
  WriteIdFrom(DeviceKind::Mouse);
}

void TTestForm::btn_KeyboardIDWriteClick() {
  WriteIdFrom(DeviceKind::Keyboard);
}

void TTestForm::btn_SensorAngleClick(QAbstractButton* sender) {
  const std::shared_ptr<ReceiverChannel> channel = SelectedChannel();
  if (!channel || sender == nullptr) return;
  const int code = SensorAngleCode(sender->property("tag").toInt());
  if (code >= 0) SendAngle(*channel, code);
}

void TTestForm::showEvent(QShowEvent* event) {
  // Centred once; later showings keep wherever the engineer left it.
  if (!placed_) {
    placed_ = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QWidget::showEvent(event);
}

void TTestForm::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
}

void TTestForm::FormClose() {
  // The timers run on: a pairing started here ends on its own while the console is hidden.
  if (host_) host_->ReturnMainPage(pos());
}
