// The service console against simulated receivers: device list modes, both pairing
// families with their log, the shared timers, IDs and angles, all driven through the
// handlers so no test waits for a clock.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTextEdit>
#include <memory>
#include <ostream>
#include <vector>

#include "Hid_par2402.h"
#include "Pairtest.h"
#include "ReceiverFrames.h"
#include "ScriptedDialogs.h"
#include "SimHidPlatform.h"
#include "TAdvPopupMenu.h"
#include "TAdvSmoothComboBox.h"

// Lets gtest print a QString as quoted text in failure messages instead of as raw bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

// Keeps each point handed to ReturnMainPage, so the closing tests can check that it was called
// once and with the window's position.
class RecordingHost final : public TestFormHost {
 public:
  void ReturnMainPage(const QPoint& topLeft) override { returns.push_back(topLeft); }
  std::vector<QPoint> returns;
};

// Stores the ID least significant byte first in four consecutive cells: 0x80000001 becomes 01 00
// 00 80, which is the "write 32=01000080" the unsigned-ID test expects.
void SetId(ReceiverModel* model, int address, uint32_t id) {
  for (int i = 0; i < 4; ++i) model->SetMemory(address + i, static_cast<uint8_t>(id >> (8 * i)));
}

class Console : public ::testing::Test {
 protected:
  // The simulated platform is installed before any form exists. TearDown destroys the form before
  // uninstalling it, so the form never runs without a platform.
  void SetUp() override { SetHidPlatform(&platform); }
  void TearDown() override {
    form.reset();
    SetHidPlatform(nullptr);
  }

  // Waits for the exchanges the new form starts, such as the flag and ID reads seen in the frame
  // lists, so each test starts from the finished state.
  TTestForm* Make() {
    form = std::make_unique<TTestForm>(&host, channels);
    Settle();
    return form.get();
  }
  // The console's exchanges are done and their results shown. What the tests look at below
  // waits for this first.
  void Settle() {
    // A channel that never settles is recorded as a failure. The test still goes on, so its later
    // checks report what state was left.
    if (!channels.Settle(std::chrono::seconds(20))) {
      ADD_FAILURE() << "the receivers' channels did not come to rest";
    }
  }

  // Uses EXPECT rather than ASSERT, so a missing object name fails the test and returns null to
  // the caller.
  template <typename T = QWidget>
  T* Child(const char* name) {
    T* child = form->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // A tick of each timer, with its exchange done: ticks that come while one is out are not
  // queued behind it.
  void Tick() {
    // Calls the timer's handler directly rather than waiting for the timer, then settles so the
    // poll's answer is shown before the next check.
    form->tm_GetPairStatusTimer();
    Settle();
  }
  void TickV1() {
    form->tm_GetV1PairStatusTimer();
    Settle();
  }
  void StopTimer() {
    form->tm_SetPairStopTimer();
    Settle();
  }
  QComboBox* List() { return Child<QComboBox>("cb_UsbDeviceList"); }
  // A line edit of that name is preferred; otherwise the name must be a label.
  QString Text(const char* name) {
    Settle();
    if (auto* edit = form->findChild<QLineEdit*>(QLatin1String(name))) return edit->text();
    return Child<QLabel>(name)->text();
  }
  void Type(const char* name, const QString& text) { Child<QLineEdit>(name)->setText(text); }
  QStringList Log() {
    Settle();
    const QString text = Child<QTextEdit>("RichEdit1")->toPlainText();
    // An empty log gives an empty list, not a list holding one empty string.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
  }
  // Searches the model popup's items by object name. A missing entry fails the test and returns
  // null.
  QAction* Entry(const char* name) {
    for (QAction* item : form->advpm_Model->Items())
      if (item->objectName() == QLatin1String(name)) return item;
    ADD_FAILURE() << name;
    return nullptr;
  }

  // Frames accumulate on the receiver until ClearFrames, so tests clear them just before the step
  // whose traffic they check.
  QStringList Frames(const QString& path) {
    Settle();
    QStringList frames;
    for (const auto& frame : platform.Receiver(path)->ReceivedFrames())
      frames << DescribeFrame(frame);
    return frames;
  }
  void ClearFrames(const QString& path) {
    Settle();
    platform.Receiver(path)->ClearReceivedFrames();
  }

  SimHidPlatform platform;
  ScriptedDialogs dialogs;
  RecordingHost host;
  ReceiverChannels channels;
  std::unique_ptr<TTestForm> form;
};

// Usage page and usage are written as four uppercase hex digits, so 0x1 becomes 0001.
TEST(ConsoleRules, DeviceListEntrySplitsIntoPathAndUsagePage) {
  EXPECT_EQ(DeviceListEntry(QStringLiteral("/dev/hidraw3"), 0xFF02, 0x2402),
            QStringLiteral("/dev/hidraw3 [UsagePage= FF02 Usage= 2402]"));
  EXPECT_EQ(DeviceListEntry(QStringLiteral("sim:hidraw0"), 0x1, 0x6),
            QStringLiteral("sim:hidraw0 [UsagePage= 0001 Usage= 0006]"));
}

TEST_F(Console, WindowIsAPlainFramedFormWithFixedCaptions) {
  Make();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("TestForm"));
  EXPECT_EQ(form->size(), QSize(871, 445));
  EXPECT_FALSE(form->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(form->isWindow());
  EXPECT_EQ(Child<QGroupBox>("gb_UsbDeviceList")->title(), QStringLiteral("裝置列表"));
  EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("等待配對"));
  EXPECT_EQ(Child<QLabel>("lb_KeyboardStatus")->font().pixelSize(), 21);
  EXPECT_EQ(Child<TAdvSmoothComboBox>("advcb_Model")->Text(), QStringLiteral("型號選擇"));
  // Readable on the plain window: the steps take the window's text colour.
  EXPECT_EQ(Child<QLabel>("HTMLabel1")->palette().color(QPalette::WindowText),
            form->palette().color(QPalette::WindowText));
  EXPECT_TRUE(Child<QLabel>("HTMLabel2")->text().contains(QStringLiteral("<b>鍵盤配對</b>")));
  EXPECT_FALSE(List()->isEnabled());
  EXPECT_FALSE(Child<QCheckBox>("cb_AllDevice")->isChecked());
  EXPECT_FALSE(form->tm_GetPairStatus.isActive() || form->tm_SetPairStop.isActive() ||
               form->tm_GetV1PairStatus.isActive());
}

// Each case plugs one receiver, builds a fresh form and unplugs again, so the list always holds
// exactly that receiver. Only usage page FF02 gets the flag reads and writes before the two ID
// reads.
TEST_F(Console, ReceiverModeSelectsTheOneReceiverAndReadsItsIds) {
  struct Case {
    uint16_t usagePage;
    const char* text;
    bool flagsSwitchedOn;
  };
  const Case cases[] = {{0xFF02, "FF02", true}, {0xFF03, "FF03", false}, {0xFF01, "FF01", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString path = platform.PlugReceiver(c.usagePage);
    ReceiverModel* receiver = platform.Receiver(path);
    SetId(receiver, kMouseIdAddress, 1234567);
    SetId(receiver, kKeyboardIdAddress, 7654321);
    Make();

    ASSERT_EQ(List()->count(), 1);
    EXPECT_EQ(List()->currentIndex(), 0);
    EXPECT_EQ(List()->currentText(),
              path + QStringLiteral(" [UsagePage= %1 Usage= 2402]").arg(QLatin1String(c.text)));
    EXPECT_EQ(Text("le_MouseID"), QStringLiteral("1234567"));
    EXPECT_EQ(Text("le_KeyboardID"), QStringLiteral("7654321"));
    if (c.flagsSwitchedOn) {
      // Power-on bit 0 stays; mouse first, then keyboard.
      EXPECT_EQ(Frames(path), (QStringList{"read 25", "write 25=09", "read 25", "write 25=19",
                                           "read 32", "read 41"}));
      // The two writes build on each other: 0x09 after the mouse step, then 0x19 once the keyboard
      // step adds 0x10.
      EXPECT_EQ(receiver->Memory(kPairFlagsAddress), 0x19);
    } else {
      EXPECT_EQ(Frames(path), (QStringList{"read 32", "read 41"}));
    }
    form.reset();
    platform.Unplug(path);
  }
}

// Two receivers and a plain keyboard interface are plugged. Without the all-devices box the
// console picks none of them, reads none of them and logs why.
TEST_F(Console, SeveralReceiversListNothingUntilAllDevicesIsTicked) {
  const QString first = platform.PlugReceiver(0xFF02);
  const QString second = platform.PlugReceiver(0xFF03);
  SimInterface keyboard;
  keyboard.identity.usagePage = 0x0001;
  keyboard.identity.usage = 0x0006;
  const QString other = platform.Plug(keyboard);
  Make();
  EXPECT_EQ(List()->count(), 0);
  EXPECT_FALSE(Log().isEmpty());  // says why the list is empty
  EXPECT_TRUE(Frames(first).isEmpty());
  EXPECT_TRUE(Frames(second).isEmpty());

  // With nothing selected every handler keeps still.
  form->btn_MouseIDReadClick();
  Settle();
  Type("le_KeyboardID", QStringLiteral("5"));
  form->btn_KeyboardIDWriteClick();
  Settle();
  form->btn_KeyboardPairClick();
  Settle();
  form->btn_SensorAngleClick(Child<QAbstractButton>("btn_SensorAngle90"));
  EXPECT_TRUE(Frames(first).isEmpty());
  EXPECT_FALSE(form->tm_GetPairStatus.isActive());

  QCheckBox* all = Child<QCheckBox>("cb_AllDevice");
  all->click();
  // With the box ticked every interface is listed. The keyboard, plugged last, is the third entry.
  ASSERT_EQ(List()->count(), 3);
  EXPECT_EQ(List()->itemText(2), other + QStringLiteral(" [UsagePage= 0001 Usage= 0006]"));
  EXPECT_TRUE(List()->isEnabled());
  EXPECT_TRUE(Child<QAbstractButton>("btn_MousePair")->isEnabled());
  // Six frames are the same flag-and-ID sequence an FF02 receiver gets in receiver mode.
  EXPECT_EQ(Frames(first).size(), 6);  // the first entry was selected: flags and IDs

  // Choosing another entry reads that one.
  List()->setCurrentIndex(1);
  EXPECT_EQ(Frames(second), (QStringList{"read 32", "read 41"}));

  all->click();
  EXPECT_EQ(List()->count(), 0);
  EXPECT_FALSE(List()->isEnabled());
}

TEST_F(Console, MousePairingCountsDownAndLogsEachStep) {
  const QString path = platform.PlugReceiver(0xFF02);
  ReceiverModel* receiver = platform.Receiver(path);
  Make();
  EXPECT_FALSE(Child<QAbstractButton>("btn_MousePair")->isEnabled());
  // Pairing stays disabled until a model is picked from the menu.
  Entry("Q1-A05")->trigger();  // 270 degrees
  EXPECT_TRUE(Child<QAbstractButton>("btn_MousePair")->isEnabled());
  ClearFrames(path);

  Child<QAbstractButton>("btn_MousePair")->click();

  Settle();
  // The mouse ID is read before the start command, and the angle byte is read and then written.
  EXPECT_EQ(Frames(path), (QStringList{"read 32", "start 1", "read 28", "write 28=43"}));
  EXPECT_TRUE(platform.Locked(path));  // duetctl finds it busy meanwhile
  EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("滑鼠配對開始"));
  EXPECT_TRUE(form->mousePairing);
  EXPECT_TRUE(form->tm_GetPairStatus.isActive());
  EXPECT_TRUE(form->tm_SetPairStop.isActive());
  // Polls run every 1000 ms, and the stop timer ends pairing after 15000 ms.
  EXPECT_EQ(form->tm_GetPairStatus.interval(), 1000);
  EXPECT_EQ(form->tm_SetPairStop.interval(), 15000);

  // The first poll shows 14, and each later poll shows one less.
  for (int shown : {14, 13, 12}) {
    Tick();
    EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("滑鼠配對中...%1").arg(shown));
  }
  ASSERT_TRUE(receiver->BringIntoRange(DeviceKind::Mouse));
  Tick();
  EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("滑鼠配對成功"));
  EXPECT_EQ(Text("le_MouseID"), QString::number(receiver->MouseId()));
  EXPECT_FALSE(form->mousePairing);
  // Success resets the countdown to 14, ready for the next start.
  EXPECT_EQ(form->mouseCountdown, 14);
  EXPECT_FALSE(form->tm_GetPairStatus.isActive());
  EXPECT_FALSE(form->tm_SetPairStop.isActive());
  EXPECT_FALSE(platform.Locked(path));
  // One start line, one line for each poll that found the mouse still pairing, and one success
  // line.
  EXPECT_EQ(Log(), (QStringList{"滑鼠配對開始", "滑鼠配對中", "滑鼠配對中", "滑鼠配對中",
                                "滑鼠配對成功"}));

  // The next pairing clears the log and counts from 14 again.
  Child<QAbstractButton>("btn_MousePair")->click();
  Settle();
  Tick();
  EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("滑鼠配對中...14"));
  EXPECT_EQ(Log(), (QStringList{"滑鼠配對開始", "滑鼠配對中"}));
}

// Another program pairing on the receiver holds its lock: the console pairs all the same,
// as it always did, and its log says why that may go wrong.
TEST_F(Console, APairingStartedWhileAnotherProgramHoldsTheReceiverSaysSo) {
  const QString path = platform.PlugReceiver(0xFF02);
  Make();
  // The lock is held from outside the console. The start still reaches the receiver, and the busy
  // line is logged right after the start line.
  HidLockAttempt another = platform.TryLockInterface(path);
  ASSERT_TRUE(another.lock);
  form->btn_KeyboardPairClick();
  Settle();
  EXPECT_EQ(Log(), (QStringList{"鍵盤配對開始", "接收器忙碌：另一個程式正在配對"}));
  EXPECT_TRUE(form->keyboardPairing);
  EXPECT_TRUE(platform.Receiver(path)->PairingOpen(DeviceKind::Keyboard));

  // Once it has let go, the next start takes the lock, once.
  another.lock.reset();
  form->btn_MousePairClick();
  Settle();
  // After the release the log is cleared to the new start line alone, and the console now holds
  // the receiver's lock.
  EXPECT_EQ(Log(), QStringList{"滑鼠配對開始"});
  EXPECT_TRUE(platform.Locked(path));
}

TEST_F(Console, OverlappingPairingsEndTogetherFifteenSecondsAfterTheFirstStart) {
  const QString path = platform.PlugReceiver(0xFF03);
  Make();
  Entry("Q3-C01")->trigger();
  form->btn_MousePairClick();
  Settle();
  // The timer IDs are kept so that the second start can be shown to leave both timers untouched.
  const int stopTimer = form->tm_SetPairStop.timerId();
  const int pollTimer = form->tm_GetPairStatus.timerId();
  for (int i = 0; i < 10; ++i) Tick();

  form->btn_KeyboardPairClick();

  Settle();
  // Still the first start's timers: the stop is not put off by the second start.
  EXPECT_EQ(form->tm_SetPairStop.timerId(), stopTimer);
  EXPECT_EQ(form->tm_GetPairStatus.timerId(), pollTimer);
  // The keyboard counts from 14 on its own. The mouse's count reaches 0 on its fifteenth poll: 14
  // after the first, 5 after the tenth.
  for (int shown = 14; shown > 9; --shown) {
    Tick();
    EXPECT_EQ(Text("lb_KeyboardStatus"), QStringLiteral("鍵盤配對中...%1").arg(shown));
  }
  EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("滑鼠配對中...0"));
  ClearFrames(path);

  StopTimer();
  // The stop timer sends a stop for each kind still pairing, mouse (1) first, then keyboard (2).
  EXPECT_EQ(Frames(path), (QStringList{"stop 1", "stop 2"}));
  EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("滑鼠配對失敗，請再次配對"));
  EXPECT_EQ(Text("lb_KeyboardStatus"), QStringLiteral("鍵盤配對失敗，請再次配對"));
  EXPECT_FALSE(form->mousePairing || form->keyboardPairing);
  EXPECT_EQ(form->mouseCountdown, 14);
  EXPECT_EQ(form->keyboardCountdown, 14);
  EXPECT_FALSE(form->tm_GetPairStatus.isActive() || form->tm_SetPairStop.isActive());
  EXPECT_EQ(Log().mid(Log().size() - 2),
            (QStringList{"滑鼠配對失敗，請再次配對", "鍵盤配對失敗，請再次配對"}));
}

// The mouse is stopped on the receiver while the keyboard keeps pairing. The next poll ends only
// the mouse, as a failure, and leaves its shown ID as it was.
TEST_F(Console, APairingTheReceiverDroppedEndsAsFailedNotAsSuccess) {
  const QString path = platform.PlugReceiver(0xFF02);
  ReceiverModel* receiver = platform.Receiver(path);
  Make();
  Entry("Q1-A01")->trigger();
  form->btn_KeyboardPairClick();
  Settle();
  form->btn_MousePairClick();
  Settle();
  Tick();
  const uint32_t mouseId = receiver->MouseId();

  // The receiver leaves mouse pairing without a mouse (status 0 for the mouse).
  ASSERT_TRUE(StopPairing(path, DeviceKind::Mouse));
  Tick();
  EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("滑鼠配對失敗，請再次配對"));
  // In that same poll the mouse failure line is logged before the keyboard's progress line.
  EXPECT_EQ(Log().last(), QStringLiteral("鍵盤配對中"));
  EXPECT_TRUE(Log().contains(QStringLiteral("滑鼠配對失敗，請再次配對")));
  EXPECT_FALSE(Log().contains(QStringLiteral("滑鼠配對成功")));
  EXPECT_FALSE(form->mousePairing);
  EXPECT_EQ(form->mouseCountdown, 14);
  EXPECT_EQ(Text("le_MouseID"), QString::number(mouseId));
  // The keyboard pairing goes on with both timers.
  EXPECT_TRUE(form->keyboardPairing);
  EXPECT_TRUE(form->tm_GetPairStatus.isActive() && form->tm_SetPairStop.isActive());

  ASSERT_TRUE(StopPairing(path, DeviceKind::Keyboard));
  Tick();
  EXPECT_EQ(Text("lb_KeyboardStatus"), QStringLiteral("鍵盤配對失敗，請再次配對"));
  EXPECT_FALSE(form->tm_GetPairStatus.isActive() || form->tm_SetPairStop.isActive());
}

// Each injected no-answer fails one exchange. The shown ID keeps its old value even though memory
// now holds 99.
TEST_F(Console, FailedReadsKeepTheDisplaysAndThePairing) {
  const QString path = platform.PlugReceiver(0xFF02);
  ReceiverModel* receiver = platform.Receiver(path);
  Make();
  const QString shownId = Text("le_MouseID");
  receiver->InjectFault(7, ReceiverFault::NoAnswer);
  SetId(receiver, kMouseIdAddress, 99);
  form->btn_MouseIDReadClick();
  Settle();
  EXPECT_EQ(Text("le_MouseID"), shownId);
  EXPECT_EQ(Log().last(), QStringLiteral("讀取滑鼠ID失敗"));
  receiver->ClearFaults();
  receiver->InjectFault(8, ReceiverFault::NoAnswer);
  form->btn_MouseIDWriteClick();
  Settle();
  // Write results are logged with the ID taken from the field.
  EXPECT_EQ(Log().last(), QStringLiteral("寫入滑鼠ID %1 失敗").arg(shownId));
  receiver->ClearFaults();
  form->btn_MouseIDWriteClick();
  Settle();
  EXPECT_EQ(Log().last(), QStringLiteral("寫入滑鼠ID %1 成功").arg(shownId));

  form->btn_KeyboardPairClick();

  Settle();
  Tick();
  // Only one exchange gets the wrong reply, so the poll that fails is logged and the next poll
  // sees the paired state.
  receiver->InjectFault(29, ReceiverFault::WrongCommand, 1);
  ASSERT_TRUE(receiver->BringIntoRange(DeviceKind::Keyboard));
  Tick();  // the paired state is not seen: still pairing
  EXPECT_TRUE(form->keyboardPairing);
  EXPECT_EQ(Text("lb_KeyboardStatus"), QStringLiteral("鍵盤配對中...13"));
  EXPECT_EQ(Log().mid(Log().size() - 2), (QStringList{"讀取配對狀態失敗", "鍵盤配對中"}));
  Tick();
  EXPECT_EQ(Text("lb_KeyboardStatus"), QStringLiteral("鍵盤配對成功"));
}

// The refreshed list is empty, yet a poll leaves the pairing running. Only the stop timer ends it,
// as a failure.
TEST_F(Console, AnUnpluggedReceiverStillEndsItsPairings) {
  const QString path = platform.PlugReceiver(0xFF02);
  Make();
  form->btn_KeyboardPairClick();
  Settle();
  platform.Unplug(path);
  form->RefreshDeviceList();  // what the main page does on the removal
  Settle();
  EXPECT_EQ(List()->count(), 0);
  Tick();
  EXPECT_TRUE(form->keyboardPairing);
  StopTimer();
  EXPECT_FALSE(form->keyboardPairing);
  EXPECT_EQ(Text("lb_KeyboardStatus"), QStringLiteral("鍵盤配對失敗，請再次配對"));
  EXPECT_FALSE(form->tm_GetPairStatus.isActive() || form->tm_SetPairStop.isActive());
}

TEST_F(Console, FirstGenerationMousePairing) {
  const QString path = platform.PlugReceiver(0xFF01);
  ReceiverModel* receiver = platform.Receiver(path);
  Make();
  // In this family the pairing runs on its own timer; mousePairing stays false and the shared
  // timers stay off.
  Entry("Q1-A09")->trigger();  // 90 degrees
  ClearFrames(path);
  Type("le_MouseID", QStringLiteral("42"));  // typed, not read: no sign of a new mouse
  form->btn_MousePairClick();
  Settle();
  EXPECT_EQ(Frames(path), (QStringList{"read 32", "v1start", "read 28", "write 28=41"}));
  EXPECT_TRUE(form->tm_GetV1PairStatus.isActive());
  EXPECT_FALSE(form->tm_GetPairStatus.isActive() || form->tm_SetPairStop.isActive());
  EXPECT_FALSE(form->mousePairing);

  receiver->AdvanceTime(3000);
  // One poll after the receiver's clock moves 3000 ms shows 12, not the 14 a first poll shows in
  // the other family.
  TickV1();
  EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("滑鼠配對中...12"));
  StopTimer();  // not its business
  EXPECT_TRUE(form->tm_GetV1PairStatus.isActive());

  // Pairing closes the receiver's window (value 0) and changes the ID: a success.
  ASSERT_TRUE(receiver->BringIntoRange(DeviceKind::Mouse));
  ClearFrames(path);
  TickV1();
  // A status query, then the ID read that shows the changed ID, then a stop.
  EXPECT_EQ(Frames(path), (QStringList{"v1status", "read 32", "v1stop"}));
  EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("滑鼠配對成功"));
  EXPECT_EQ(Text("le_MouseID"), QString::number(receiver->MouseId()));
  EXPECT_FALSE(form->tm_GetV1PairStatus.isActive());
  EXPECT_EQ(Log(), (QStringList{"滑鼠配對開始", "滑鼠配對中", "滑鼠配對成功"}));

  // A window that closes without a mouse is a failure.
  form->btn_MousePairClick();
  Settle();
  receiver->AdvanceTime(ReceiverModel::kV1PairingWindowMs);
  // Advancing by the whole window closes it with no new mouse, and the poll reports failure and
  // stops its timer.
  TickV1();
  EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("滑鼠配對失敗，請再次配對"));
  EXPECT_FALSE(form->tm_GetV1PairStatus.isActive());

  // A receiver that stops answering is waited for; one that has gone ends the pairing,
  // also while the hidden console's list still names it.
  form->btn_MousePairClick();
  Settle();
  receiver->InjectFault(26, ReceiverFault::NoAnswer);
  // A status read that gets no answer only logs and keeps the timer running. A receiver that is no
  // longer plugged ends the pairing, even though the unrefreshed list still shows it.
  TickV1();
  EXPECT_TRUE(form->tm_GetV1PairStatus.isActive());
  EXPECT_EQ(Log().last(), QStringLiteral("讀取配對狀態失敗"));
  receiver->ClearFaults();
  ASSERT_TRUE(platform.Unplug(path));
  ASSERT_EQ(List()->count(), 1);  // nobody refreshed it
  TickV1();
  EXPECT_FALSE(form->tm_GetV1PairStatus.isActive());
  EXPECT_EQ(Text("lb_MouseStatus"), QStringLiteral("滑鼠配對失敗，請再次配對"));
  EXPECT_EQ(Log().mid(Log().size() - 2), (QStringList{"找不到接收器", "滑鼠配對失敗，請再次配對"}));
}

TEST_F(Console, FirstGenerationReceiverRefusesKeyboards) {
  const QString path = platform.PlugReceiver(0xFF01);
  Make();
  // No keyboard on this family: said, nothing sent.
  ClearFrames(path);
  // This family has no keyboard pairing, so the click only reports that and sends nothing.
  form->btn_KeyboardPairClick();
  Settle();
  EXPECT_EQ(Text("lb_KeyboardStatus"), QStringLiteral("此接收器無法配對鍵盤"));
  EXPECT_EQ(Log(), QStringList{"此接收器無法配對鍵盤"});
  EXPECT_TRUE(Frames(path).isEmpty());
}

TEST_F(Console, IdWithTheTopBitSetIsShownUnsignedAndWrittenBackUnchanged) {
  const QString path = platform.PlugReceiver(0xFF03);
  ReceiverModel* receiver = platform.Receiver(path);
  SetId(receiver, kMouseIdAddress, 0x80000001u);
  SetId(receiver, kKeyboardIdAddress, 0xFFFFFFFEu);
  Make();
  // IDs are shown as unsigned 32-bit numbers, so 0xFFFFFFFE is 4294967294 rather than -2.
  EXPECT_EQ(Text("le_MouseID"), QStringLiteral("2147483649"));
  EXPECT_EQ(Text("le_KeyboardID"), QStringLiteral("4294967294"));

  SetId(receiver, kMouseIdAddress, 0);
  SetId(receiver, kKeyboardIdAddress, 0);
  ClearFrames(path);
  form->btn_MouseIDWriteClick();
  Settle();
  form->btn_KeyboardIDWriteClick();
  Settle();
  // The write sends the shown values back in the same byte order that SetId stores.
  EXPECT_EQ(Frames(path), (QStringList{"write 32=01000080", "write 41=feffffff"}));
  EXPECT_EQ(receiver->MouseId(), 0x80000001u);
  EXPECT_EQ(receiver->KeyboardId(), 0xFFFFFFFEu);

  // The signed spelling of the same bits is accepted too, and blanks around it.
  Type("le_MouseID", QStringLiteral(" -1 "));
  form->btn_MouseIDWriteClick();
  Settle();
  EXPECT_EQ(receiver->MouseId(), 0xFFFFFFFFu);
  form->btn_MouseIDReadClick();
  Settle();
  EXPECT_EQ(Text("le_MouseID"), QStringLiteral("4294967295"));
  EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(Console, AnIdThatIsNotOneIsRefusedWithAMessage) {
  const QString path = platform.PlugReceiver(0xFF02);
  Make();
  ClearFrames(path);
  // Empty text, letters, 2^32, one below the 32-bit signed minimum, hex, a fraction, a plus sign
  // and an inner space are each refused. Each gives one message naming the upper bound 4294967295.
  const char* refused[] = {"", "abc", "4294967296", "-2147483649", "0x10", "1.5", "+7", "1 2"};
  for (const char* text : refused) {
    dialogs.clear();
    Type("le_KeyboardID", QString::fromUtf8(text));
    form->btn_KeyboardIDWriteClick();
    Settle();
    ASSERT_EQ(dialogs.messages().size(), 1) << text;
    EXPECT_TRUE(dialogs.messages()[0].contains(QStringLiteral("4294967295"))) << text;
  }
  dialogs.clear();
  Type("le_MouseID", QStringLiteral("-"));
  form->btn_MouseIDWriteClick();
  Settle();
  // The message names the mouse field. None of the refused writes sends anything.
  EXPECT_TRUE(dialogs.messages()[0].contains(QStringLiteral("滑鼠ID")));
  EXPECT_TRUE(Frames(path).isEmpty());
}

TEST_F(Console, AngleButtonsSendCodesZeroToThree) {
  const QString path = platform.PlugReceiver(0xFF01);  // the usage page is not looked at
  ReceiverModel* receiver = platform.Receiver(path);
  Make();
  const char* buttons[] = {"btn_SensorAngle", "btn_SensorAngle90", "btn_SensorAngle180",
                           "btn_SensorAngle270"};
  for (int code = 0; code < 4; ++code) {
    // The byte is reset to 0xA4 before each click, so the written value depends only on the
    // button: code k gives a4 plus k.
    receiver->SetMemory(kSensorAngleAddress, 0xA4);
    ClearFrames(path);
    Child<QAbstractButton>(buttons[code])->click();
    EXPECT_EQ(Frames(path), (QStringList{"read 28", QStringLiteral("write 28=a%1").arg(4 + code)}))
        << buttons[code];
  }
  // A tag that is no angle sends nothing.
  QAbstractButton* odd = Child<QAbstractButton>("btn_SensorAngle90");
  // A tag that is not one of the four angles makes the click send nothing, not even the read.
  odd->setProperty("tag", 45);
  ClearFrames(path);
  odd->click();
  EXPECT_TRUE(Frames(path).isEmpty());
}

TEST_F(Console, ModelMenu) {
  platform.PlugReceiver(0xFF02);
  Make();
  // There are 19 entries under 4 series, and the fourth series is hidden.
  ASSERT_EQ(form->advpm_Model->Items().size(), 19);
  const QList<QAction*> series = form->advpm_Model->actions();
  ASSERT_EQ(series.size(), 4);
  EXPECT_FALSE(series[3]->isVisible());

  QAction* item = Entry("Q2-B02");
  // The shown text loses its ampersands, and the entry's data becomes the selected angle.
  item->setText(QStringLiteral("Q2-&B02&"));
  item->setData(180);
  item->trigger();
  EXPECT_EQ(Child<TAdvSmoothComboBox>("advcb_Model")->Text(), QStringLiteral("Q2-B02"));
  EXPECT_EQ(form->selectedAngle, 180);
  Entry("Q1-A08")->trigger();
  EXPECT_EQ(form->selectedAngle, 270);
  // An entry in the hidden series changes neither the shown model nor the angle.
  Entry("Q4-D01")->trigger();  // out of reach: changes nothing
  EXPECT_EQ(Child<TAdvSmoothComboBox>("advcb_Model")->Text(), QStringLiteral("Q1-A08"));
}

TEST_F(Console, ClosingReturnsTheMainPageAndLeavesThePairingRunning) {
  platform.PlugReceiver(0xFF02);
  Make();
  form->show();
  form->move(140, 90);
  form->btn_KeyboardPairClick();
  Settle();
  // Closing hands the window's position to the host once and leaves the keyboard pairing and its
  // poll timer running.
  form->close();
  EXPECT_FALSE(form->isVisible());
  ASSERT_EQ(host.returns.size(), 1u);
  EXPECT_EQ(host.returns[0], form->pos());
  EXPECT_TRUE(form->keyboardPairing);
  EXPECT_TRUE(form->tm_GetPairStatus.isActive());

  // Shown again, it keeps its place instead of centring anew.
  form->show();
  // Shown again, the window stays at the position it handed back.
  EXPECT_EQ(form->pos(), host.returns[0]);
}

// A receiver that stops answering holds the kernel 5 s for each transfer: the console's
// buttons and its window act at once all the same, polls do not pile up behind the one out,
// and the program's end still stops the pairing once the receiver answers again.
TEST_F(Console, AReceiverThatHangsHoldsNoButton) {
  const QString path = platform.PlugReceiver(0xFF02);
  ReceiverModel* receiver = platform.Receiver(path);
  Make();
  form->show();
  // The receiver hangs on one exchange for the kernel's 5 s. The click and the close must each
  // return within 2.5 s, and the failure is logged only after the hang ends.
  receiver->InjectFault(7, ReceiverFault::Hang, 1);
  QElapsedTimer took;
  took.start();
  form->btn_MouseIDReadClick();
  form->close();
  EXPECT_LT(took.elapsed(), 2500) << "the console waited for the receiver";
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(host.returns.size(), 1u);
  EXPECT_EQ(Log().last(), QStringLiteral("讀取滑鼠ID失敗"));
  EXPECT_GE(took.elapsed(), 4900) << "the hang was not the kernel's 5 s";

  form->btn_KeyboardPairClick();
  Settle();
  ClearFrames(path);
  receiver->InjectFault(29, ReceiverFault::Hang, 1);
  form->tm_GetPairStatusTimer();
  // While one poll hangs, three more ticks add nothing, so only one exchange stays pending.
  ASSERT_TRUE(form->PollOut());
  for (int tick = 0; tick < 3; ++tick) form->tm_GetPairStatusTimer();
  EXPECT_EQ(channels.Pending(), 1) << "polls queued behind the one out";
  took.restart();
  // Ending returns at once and clears the pairing. Once the receiver answers, the frames are the
  // hung status, ending's own status check, and the keyboard stop.
  form->EndPairingsUnderWay();
  EXPECT_LT(took.elapsed(), 2500);
  EXPECT_FALSE(form->keyboardPairing || form->tm_GetPairStatus.isActive());
  EXPECT_EQ(Frames(path), (QStringList{"status", "status", "stop 2"}));
  EXPECT_FALSE(receiver->PairingOpen(DeviceKind::Keyboard));
}

// The program ending takes the console's timers with it: what they would have stopped is
// stopped on the way out, and only the kinds still pairing.
TEST_F(Console, EndingTheProgramStopsThePairingsStillUnderWay) {
  // Ending first asks for the status and stops only the kinds still pairing. A keyboard that
  // paired after the last poll gets the status query alone and stays paired.
  const QString current = platform.PlugReceiver(0xFF02);
  Make();
  Entry("Q3-C01")->trigger();
  form->btn_MousePairClick();
  Settle();
  form->btn_KeyboardPairClick();
  Settle();
  platform.Receiver(current)->BringIntoRange(DeviceKind::Mouse);
  Tick();
  ASSERT_FALSE(form->mousePairing);
  // The keyboard paired after the last poll: it is left as it is.
  platform.Receiver(current)->BringIntoRange(DeviceKind::Keyboard);
  ClearFrames(current);
  form->EndPairingsUnderWay();
  Settle();
  EXPECT_EQ(Frames(current), QStringList{"status"});
  EXPECT_EQ(platform.Receiver(current)->PairState(DeviceKind::Keyboard), ReceiverModel::kPaired);
  form->btn_KeyboardPairClick();
  Settle();
  ClearFrames(current);
  form->EndPairingsUnderWay();
  Settle();
  // A keyboard still pairing gets the status query and then a stop, and the receiver goes back to
  // idle.
  EXPECT_EQ(Frames(current), (QStringList{"status", "stop 2"}));
  EXPECT_EQ(platform.Receiver(current)->PairState(DeviceKind::Keyboard), ReceiverModel::kIdle);
  EXPECT_FALSE(form->tm_GetPairStatus.isActive() || form->tm_SetPairStop.isActive());
  form.reset();
  platform.Unplug(current);

  const QString first = platform.PlugReceiver(0xFF01);
  Make();
  form->btn_MousePairClick();
  Settle();
  ASSERT_TRUE(platform.Receiver(first)->V1PairingOpen());
  ClearFrames(first);
  form->EndPairingsUnderWay();
  Settle();
  // For the first family ending sends only its stop and turns off its timer. A second end finds
  // nothing under way and sends nothing.
  EXPECT_EQ(Frames(first), QStringList{"v1stop"});
  EXPECT_FALSE(platform.Receiver(first)->V1PairingOpen());
  EXPECT_FALSE(form->tm_GetV1PairStatus.isActive());
  ClearFrames(first);
  form->EndPairingsUnderWay();
  Settle();
  EXPECT_TRUE(Frames(first).isEmpty());
}

}  // namespace
