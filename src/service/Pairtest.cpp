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
#include "Utils_splitstring.h"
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

TTestForm::TTestForm(TestFormHost* host, ReceiverLink& link, QWidget* parent)
    : QWidget(parent, Qt::Window), ui(new Ui::TestForm), host_(host), link_(link) {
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
  tm_SetPairStop.setInterval(session_->Policy().timeLimitMs);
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
      list->addItem(DeviceListEntry(path, usagePage, usage));
    }
    list->setCurrentIndex(list->count() > 0 ? 0 : -1);
  }
  cb_UsbDeviceListChange();
}

QString TTestForm::SelectedDevicePath() const {
  return GetDelimitedField(ui->cb_UsbDeviceList->currentText(), QLatin1Char(' '), 0);
}

QString TTestForm::SelectedUsagePage() const {
  return GetDelimitedField(ui->cb_UsbDeviceList->currentText(), QLatin1Char(' '), 2);
}

void TTestForm::Log(const QString& line) {
  ui->RichEdit1->append(line);
  QScrollBar* bar = ui->RichEdit1->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TTestForm::ReadIdInto(bool mouse, const QString& devicePath) {
  link_.Post(this, ReadIdOf(devicePath, mouse), [this, mouse](const IdRead& read) {
    if (!read.id) {
      // The edit keeps the last ID known; a made-up value could be written back by mistake.
      Log(mouse ? QStringLiteral("讀取滑鼠ID失敗") : QStringLiteral("讀取鍵盤ID失敗"));
      return;
    }
    (mouse ? ui->le_MouseID : ui->le_KeyboardID)->setText(UnsignedDecimalText(*read.id));
  });
}

void TTestForm::cb_UsbDeviceListChange() {
  const QString path = SelectedDevicePath();
  if (path.isEmpty()) return;
  if (SelectedUsagePage() == QLatin1String("FF02")) {
    link_.Post([path] {
      SetMousePairFlag(path, true);
      SetKeyboardPairFlag(path, true);
    });
  }
  ReadIdInto(true, path);
  ReadIdInto(false, path);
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

void TTestForm::ApplySensorAngle(const QString& devicePath) {
  const int code = SensorAngleCode(selectedAngle);
  if (code >= 0) SendAngle(devicePath, code);
}

void TTestForm::SendAngle(const QString& devicePath, int code) {
  link_.Post(
      this, [devicePath, code] { return SetSensorAngle(devicePath, code); },
      [this](bool sent) {
        if (!sent) Log(QStringLiteral("角度變換失敗"));
      });
}

bool TTestForm::BeginPairingClick(QString* devicePath, ReceiverFamily* family) {
  ui->RichEdit1->clear();
  *devicePath = SelectedDevicePath();
  const QString usagePage = SelectedUsagePage();
  if (devicePath->isEmpty() || usagePage.isEmpty()) return false;
  *family = ReceiverFamilyOf(usagePage);
  return true;
}

void TTestForm::btn_MousePairClick() {
  QString path;
  ReceiverFamily family = ReceiverFamily::None;
  if (!BeginPairingClick(&path, &family)) return;
  if (family == ReceiverFamily::FirstGeneration) {
    // The ID before pairing is what a paired mouse is told apart by; the session reads it
    // with the start.
    link_.Post(
        this,
        [session = session_, path] {
          return session->Start(path, ReceiverFamily::FirstGeneration, kDeviceKindMouse);
        },
        [this](const PairingSession::StartResult& start) {
          if (start.baseline) {
            ui->le_MouseID->setText(UnsignedDecimalText(*start.baseline));
          } else {
            Log(QStringLiteral("讀取滑鼠ID失敗"));
          }
        });
    Log(kMousePairStart);
    ui->lb_MouseStatus->setText(kMousePairStart);
    EnableTimer(tm_GetV1PairStatus);
  } else if (family == ReceiverFamily::Current) {
    StartCurrentPairing(true, path);
  }
  ApplySensorAngle(path);
}

void TTestForm::btn_KeyboardPairClick() {
  QString path;
  ReceiverFamily family = ReceiverFamily::None;
  if (!BeginPairingClick(&path, &family)) return;
  if (family == ReceiverFamily::FirstGeneration) {
    Log(kNoKeyboardOnV1);
    ui->lb_KeyboardStatus->setText(kNoKeyboardOnV1);
  } else if (family == ReceiverFamily::Current) {
    StartCurrentPairing(false, path);
  }
}

void TTestForm::StartCurrentPairing(bool mouse, const QString& devicePath) {
  const uint8_t kind = mouse ? kDeviceKindMouse : kDeviceKindKeyboard;
  // The ID before pairing, for the engineer to compare with the paired device's.
  ReadIdInto(mouse, devicePath);
  link_.Post([session = session_, devicePath, kind] {
    session->Start(devicePath, ReceiverFamily::Current, kind);
  });
  const QString& started = mouse ? kMousePairStart : kKeyboardPairStart;
  Log(started);
  (mouse ? ui->lb_MouseStatus : ui->lb_KeyboardStatus)->setText(started);
  (mouse ? mousePairing : keyboardPairing) = true;
  EnableTimer(tm_GetPairStatus);
  EnableTimer(tm_SetPairStop);
}

void TTestForm::EndCurrentPairing(bool mouse, bool paired) {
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
  if (SelectedDevicePath().isEmpty()) {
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
  poll_.Post(link_, this, session_, polled);
}

void TTestForm::CurrentPolled(const PairingSession::TickResult& tick) {
  struct Kind {
    uint8_t deviceKind;
    bool& pairing;
    int32_t& countdown;
    const QString& pairingLine;
    QLabel* label;
  };
  const Kind kinds[] = {
      {kDeviceKindMouse, mousePairing, mouseCountdown, kMousePairing, ui->lb_MouseStatus},
      {kDeviceKindKeyboard, keyboardPairing, keyboardCountdown, kKeyboardPairing,
       ui->lb_KeyboardStatus},
  };
  for (const Kind& kind : kinds) {
    if (!kind.pairing) continue;
    const bool mouse = kind.deviceKind == kDeviceKindMouse;
    const KindResult& result = tick.Of(kind.deviceKind);
    if (!result.open || result.decision == PairDecision::KeepPolling) {
      Log(kind.pairingLine);
      kind.label->setText(kind.pairingLine + QStringLiteral("...") + DecimalText(kind.countdown));
      --kind.countdown;
      continue;
    }
    const bool paired = result.decision == PairDecision::Paired;
    EndCurrentPairing(mouse, paired);
    if (!paired) continue;
    if (result.pairedId) {
      (mouse ? ui->le_MouseID : ui->le_KeyboardID)->setText(UnsignedDecimalText(*result.pairedId));
    } else {
      Log(mouse ? QStringLiteral("讀取滑鼠ID失敗") : QStringLiteral("讀取鍵盤ID失敗"));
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
  link_.Post(
      this, [session = session_] { return session->Expire(); },
      [this](const std::array<bool, 2>&) {
        if (mousePairing) EndCurrentPairing(true, false);
        if (keyboardPairing) EndCurrentPairing(false, false);
      });
}

void TTestForm::EndPairingsUnderWay() {
  // A device may have paired since the last poll: the session leaves that one as it is.
  link_.Post([session = session_] { session->End(false); });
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
    link_.Post([session = session_] { session->End(false); });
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
    Log(QStringLiteral("讀取滑鼠ID失敗"));
    return;
  }
  const PairDecision decision = tick.Of(kDeviceKindMouse).decision;
  if (decision == PairDecision::KeepPolling) return;
  EndV1Pairing(decision == PairDecision::Paired, reading.mouseId);
}

void TTestForm::btn_MouseIDReadClick() {
  const QString path = SelectedDevicePath();
  if (path.isEmpty()) return;
  ReadIdInto(true, path);
}

void TTestForm::btn_KeyboardIDReadClick() {
  const QString path = SelectedDevicePath();
  if (path.isEmpty()) return;
  ReadIdInto(false, path);
}

void TTestForm::WriteIdFrom(bool mouse) {
  const QString path = SelectedDevicePath();
  if (path.isEmpty()) return;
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
  link_.Post(
      this,
      [path, mouse, id] { return mouse ? WriteMouseId(path, id) : WriteKeyboardId(path, id); },
      [this, what, id](bool written) {
        Log(QStringLiteral("寫入%1 %2 %3")
                .arg(what, UnsignedDecimalText(id),
                     written ? QStringLiteral("成功") : QStringLiteral("失敗")));
      });
}

void TTestForm::btn_MouseIDWriteClick() {
  WriteIdFrom(true);
}

void TTestForm::btn_KeyboardIDWriteClick() {
  WriteIdFrom(false);
}

void TTestForm::btn_SensorAngleClick(QAbstractButton* sender) {
  const QString path = SelectedDevicePath();
  if (path.isEmpty() || sender == nullptr) return;
  const int code = SensorAngleCode(sender->property("tag").toInt());
  if (code >= 0) SendAngle(path, code);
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
