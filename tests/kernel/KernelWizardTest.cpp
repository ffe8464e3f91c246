// The wizard's pages on the hidraw platform, inside the kernel-test VM: a virtual receiver
// (duet-virtual-receiver on the bus DUET_RECEIVER_BUS names: uhid, or usb on dummy_hcd)
// goes and comes back, and the main page learns of it through udevd's events, as it would
// of a real receiver. Run by guest.sh, never on the host, where neither bus is.
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "HidrawPlatform.h"
#include "TAdvPopupMenu.h"
#include "WizardFixture.h"

namespace {

class KernelWizard : public WizardFixture {
 protected:
  void SetUp() override {
    WizardFixture::SetUp();
    SetHidPlatform(&hidraw);
    ASSERT_TRUE(control.isValid());
    receiver.setProcessChannelMode(QProcess::ForwardedChannels);
    receiver.start(qEnvironmentVariable("DUET_BIN_DIR") + QStringLiteral("/duet-virtual-receiver"),
                   {QStringLiteral("--bus"), Bus(), QStringLiteral("--page"),
                    QStringLiteral("FF02"), QStringLiteral("--control"), control.path()});
    ASSERT_TRUE(receiver.waitForStarted());
    ASSERT_TRUE(WaitFor([this] { return !Node().isEmpty(); })) << "the receiver never came up";
  }
  void TearDown() override {
    receiver.terminate();
    receiver.waitForFinished(10000);
    WizardFixture::TearDown();
  }

  // The node from the receiver's state line, "plugged /dev/hidrawN ...", or empty.
  QString Node() {
    QFile state(control.filePath(QStringLiteral("state")));
    if (!state.open(QIODevice::ReadOnly)) return QString();
    const QStringList words = QString::fromUtf8(state.readAll()).split(QLatin1Char(' '));
    return words.size() > 1 && words[0] == QLatin1String("plugged") ? words[1] : QString();
  }
  static QString Bus() { return qEnvironmentVariable("DUET_RECEIVER_BUS", QStringLiteral("uhid")); }
  // Hands one command to the receiver; returns the file it takes it from, which is gone
  // once the command has been carried out.
  QString Hand(const char* command) {
    static int serial = 0;
    const QString name = QStringLiteral("c%1").arg(++serial, 4, 10, QLatin1Char('0'));
    QFile file(control.filePath(QLatin1Char('.') + name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(command);
    file.write("\n");
    file.close();
    EXPECT_TRUE(QFile::rename(file.fileName(), control.filePath(name)));
    return control.filePath(name);
  }
  // Hands one command to the receiver and waits until it has been carried out.
  void Control(const char* command) {
    const QString file = Hand(command);
    ASSERT_TRUE(WaitFor([&] { return !QFile::exists(file); })) << command;
  }
  // Runs the event loop until `done`, for at most 30 s (an emulated machine is slow).
  static bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > 30000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  QString Text(const char* key) {
    return wizard->languageManagement.GetText(QStringLiteral("MainUnit"), QLatin1String(key));
  }
  QLabel* ArrivalLabel() { return static_cast<QLabel*>(Child(MainForm, "lb_DeviceArrival")); }

  HidrawPlatform hidraw;
  QTemporaryDir control;
  QProcess receiver;
};

TEST_F(KernelWizard, MainPageFollowsTheReceiverThroughUdevd) {
  const QString first = Node();
  MakeMain();
  MakeMousePair();
  MakeKeyboardPair();
  StartWizard();
  ASSERT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(u'|').toStdString();
  EXPECT_EQ(wizard->pairInformation.devicePath, first);
  EXPECT_EQ(wizard->pairInformation.usagePage, QStringLiteral("FF02"));
  EXPECT_EQ(ArrivalLabel()->text(), Text("DeviceArrival"));

  Control("unplug");
  EXPECT_TRUE(WaitFor([&] { return ArrivalLabel()->text() == Text("DeviceRemove"); }))
      << "the removal never reached the main page";

  Control("plug");
  const QString second = Node();
  ASSERT_FALSE(second.isEmpty());
  EXPECT_TRUE(WaitFor([&] {
    return ArrivalLabel()->text() == Text("DeviceArrival") &&
           wizard->pairInformation.devicePath == second;
  })) << "the arrival never reached the main page";
  EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(u'|').toStdString();
}

TEST_F(KernelWizard, PairingThatLosesItsReceiverReturnsToTheMainPage) {
  MakeMain();
  MakeMousePair();
  MakeKeyboardPair();
  StartWizard();
  MainForm->advpm_Model->Items().first()->trigger();
  MainForm->advspbtn_NextClick();
  ASSERT_TRUE(MousePairForm->isVisible());

  Control("unplug");
  EXPECT_TRUE(WaitFor([&] { return !dialogs.messages().isEmpty(); }))
      << "the pairing page never learnt that its receiver went";
  EXPECT_EQ(dialogs.messages(), QStringList({Text("Tips4")}));
  EXPECT_FALSE(MousePairForm->isVisible());
  EXPECT_FALSE(MousePairForm->tm_GetPairStatus.isActive());
}

// A figure, not a check of time: from handing the receiver "plug" to the main page's
// arrival label, through the bus, the hid core, udevd and the udev monitor.
TEST_F(KernelWizard, PlugReachesTheArrivalLabel) {
  MakeMain();
  StartWizard();
  ASSERT_EQ(ArrivalLabel()->text(), Text("DeviceArrival"));
  constexpr int kRounds = 5;
  std::vector<qint64> took;
  for (int round = 0; round < kRounds; ++round) {
    Control("unplug");
    ASSERT_TRUE(WaitFor([&] { return ArrivalLabel()->text() == Text("DeviceRemove"); }));
    QElapsedTimer timer;
    timer.start();
    const QString file = Hand("plug");
    ASSERT_TRUE(WaitFor([&] { return ArrivalLabel()->text() == Text("DeviceArrival"); }))
        << "round " << round;
    took.push_back(timer.elapsed());
    ASSERT_TRUE(WaitFor([&] { return !QFile::exists(file); }));
  }
  std::sort(took.begin(), took.end());
  std::printf(
      "figure: plug to the main page's arrival label on %s: median %lld ms (%lld to "
      "%lld ms, %d plugs)\n",
      qPrintable(Bus()), static_cast<long long>(took[kRounds / 2]),
      static_cast<long long>(took.front()), static_cast<long long>(took.back()), kRounds);
  std::fflush(stdout);
}

}  // namespace
