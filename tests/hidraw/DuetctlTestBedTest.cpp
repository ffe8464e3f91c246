// duetctl as a separate process on the umockdev test bed: the real hidraw platform, udev's
// hot-plug events and the ioctls, with the receivers' models in this process.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "TestBed.h"

namespace {

// The duetctl binary is looked up in the directory named by DUET_BIN_DIR.
QString DuetctlPath() {
  return qEnvironmentVariable("DUET_BIN_DIR") + "/duetctl";
}

// Polls done every 20 ms until it holds or ms milliseconds pass (20 s by default), then asks once
// more, so a condition met at the deadline still counts.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QThread::msleep(20);
  return done();
}

class DuetctlOnTestBed : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running outside umockdev.
  void SetUp() override {
    ASSERT_TRUE(TestBed::InMockEnvironment()) << "run under umockdev-wrapper";
  }
  // A duetctl left running by a failed assertion is killed and reaped, so it does not outlive the
  // test.
  void TearDown() override {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished();
    }
  }

  // Reads the pair state of the model at index through WithModel, and returns -1 if the callback
  // is not run.
  int State(int index, DeviceKind kind) {
    int state = -1;
    bed.WithModel(index, [&](ReceiverModel& model) { state = model.PairState(kind); });
    return state;
  }
  // The JSON objects duetctl printed so far.
  QList<QJsonObject> Objects() {
    // Only complete lines are taken, each expected to be one JSON object. Notice events go to
    // notices and the rest to objects. Both lists keep growing across calls, so earlier indexes
    // stay valid.
    while (process.canReadLine()) {
      const QByteArray line = process.readLine().trimmed();
      QJsonParseError error;
      const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
      EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
      (object.value("event") == QLatin1String("notice") ? notices : objects).append(object);
    }
    return objects;
  }
  // Each poll waits up to 50 ms for new output before counting, on top of WaitFor's 20 ms pause.
  bool WaitForObjects(qsizetype count) {
    return WaitFor([&] {
      process.waitForReadyRead(50);
      return Objects().size() >= count;
    });
  }

  TestBed bed;
  QProcess process;
  QList<QJsonObject> objects;  // but notices
  QList<QJsonObject> notices;
};

TEST_F(DuetctlOnTestBed, StationPairsRemovesAndInterrupts) {
  QTemporaryDir dir;
  const QString log = dir.filePath("station.csv");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Pointing XDG_STATE_HOME at the temporary directory keeps whatever duetctl stores there away
  // from the user's own state.
  environment.insert("XDG_STATE_HOME", dir.path());
  process.setProcessEnvironment(environment);
  process.start(DuetctlPath(), {"--json", "station", "--timeout", "10", "--log", log});
  ASSERT_TRUE(process.waitForStarted());
  QThread::msleep(500);  // its udev monitor is up

  // Arrival, both kinds paired, removal. Its serial number goes into its record.
  TestBed::InterfaceConfig withSerial{0x1209, 0x0001, 0x0100, TestBed::ReceiverDescriptor(0xFF02),
                                      true};
  withSerial.uniq = "5A3C77E1";
  const int first = bed.Add(withSerial);
  // duetctl opens mouse pairing first (state 1); only then is the mouse brought into range. The
  // keyboard follows the same way.
  ASSERT_TRUE(WaitFor([&] { return State(first, DeviceKind::Mouse) == 1; }));
  bed.WithModel(first, [](ReceiverModel& model) { model.BringIntoRange(DeviceKind::Mouse); });
  ASSERT_TRUE(WaitFor([&] { return State(first, DeviceKind::Keyboard) == 1; }));
  bed.WithModel(first, [](ReceiverModel& model) { model.BringIntoRange(DeviceKind::Keyboard); });
  ASSERT_TRUE(WaitForObjects(1));
  EXPECT_EQ(objects[0].value("node").toString(), QString::fromStdString(bed.Node(first)));
  EXPECT_EQ(objects[0].value("mouse").toString(), "paired");
  EXPECT_EQ(objects[0].value("keyboard").toString(), "paired");
  EXPECT_EQ(objects[0].value("serial").toString(), "5A3C77E1");
  bed.Unplug(first);

  // The next receiver is pulled out while its mouse pairs: the station goes on.
  const int second = bed.AddReceiver(0xFF03);
  ASSERT_TRUE(WaitFor([&] { return State(second, DeviceKind::Mouse) == 1; }));
  bed.Unplug(second);
  ASSERT_TRUE(WaitForObjects(2));
  EXPECT_EQ(objects[1].value("mouse").toString(), "receiver removed");
  EXPECT_TRUE(objects[1].value("serial").isNull());

  // Ctrl-C while the third one pairs its keyboard.
  const int third = bed.AddReceiver(0xFF02);
  ASSERT_TRUE(WaitFor([&] { return State(third, DeviceKind::Mouse) == 1; }));
  bed.WithModel(third, [](ReceiverModel& model) { model.BringIntoRange(DeviceKind::Mouse); });
  ASSERT_TRUE(WaitFor([&] { return State(third, DeviceKind::Keyboard) == 1; }));
  ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  ASSERT_TRUE(process.waitForFinished(10000));
  EXPECT_EQ(process.exitCode(), 128 + SIGINT);
  ASSERT_TRUE(WaitForObjects(4));
  EXPECT_EQ(objects[2].value("mouse").toString(), "paired");
  EXPECT_EQ(objects[2].value("keyboard").toString(), "interrupted");
  // Every receiver of the test bed pairs the same IDs: the third's mouse is the first's.
  ASSERT_EQ(notices.size(), 1);
  EXPECT_TRUE(
      notices[0].value("message").toString().contains("already paired to receiver 5A3C77E1"))
      << notices[0].value("message").toString().toStdString();
  // Of the three receivers, only the first paired both kinds; the removed one and the interrupted
  // one count as failed.
  EXPECT_EQ(objects[3].value("event").toString(), "summary");
  EXPECT_EQ(objects[3].value("receivers").toInt(), 3);
  EXPECT_EQ(objects[3].value("paired").toInt(), 1);
  EXPECT_EQ(objects[3].value("failed").toInt(), 2);
  // The interruption must leave keyboard pairing closed on the receiver and bit 0x10 of its pair
  // flags clear.
  bed.WithModel(third, [](ReceiverModel& model) {
    EXPECT_EQ(model.PairState(DeviceKind::Keyboard), 0);
    EXPECT_EQ(model.Memory(kPairFlagsAddress) & 0x10, 0);
  });

  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Rows end in CRLF. Row 0 comes before the three records, which keep the order in which the
  // receivers arrived.
  const QStringList rows = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 4) << rows.join('\n').toStdString();
  EXPECT_TRUE(rows[1].endsWith(",paired,paired")) << rows[1].toStdString();
  // After the node, the record holds vendor, product and usage page as four hex digits each.
  EXPECT_TRUE(rows[2].contains(QString::fromStdString(bed.Node(second)) + ",1209,0001,FF03,"));
  EXPECT_TRUE(rows[2].endsWith(",receiver removed,receiver removed")) << rows[2].toStdString();
  EXPECT_TRUE(rows[3].endsWith(",paired,interrupted")) << rows[3].toStdString();
}

TEST_F(DuetctlOnTestBed, MonitorSeesAPlugAndAnUnplug) {
  bed.AddMouse();  // not a receiver: never reported
  // With --status 1, duetctl is expected to print a status event for the new receiver's node.
  process.start(DuetctlPath(), {"--json", "monitor", "--status", "1"});
  ASSERT_TRUE(process.waitForStarted());
  QThread::msleep(500);
  const int r = bed.AddReceiver(0xFF01);
  const QString node = QString::fromStdString(bed.Node(r));
  ASSERT_TRUE(WaitFor([&] {
    process.waitForReadyRead(50);
    for (const QJsonObject& o : Objects()) {
      if (o.value("event") == "status" && o.value("node") == node) return true;
    }
    return false;
  }));
  bed.Unplug(r);
  ASSERT_TRUE(WaitFor([&] {
    process.waitForReadyRead(50);
    // Waits until the last object printed is the removal event.
    return !Objects().isEmpty() && Objects().last().value("event") == "removed";
  }));
  process.terminate();
  ASSERT_TRUE(process.waitForFinished(10000));
  // Ended by SIGTERM, duetctl exits with 128 + 15 = 143.
  EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
  // There must be at least the arrival, one status and the removal. The earlier mouse never shows
  // up, so the first object is the receiver's arrival.
  ASSERT_GE(objects.size(), 3);
  EXPECT_EQ(objects.first().value("event").toString(), "arrived");
  EXPECT_EQ(objects.first().value("usagePage").toString(), "FF01");
  EXPECT_EQ(objects.first().value("node").toString(), node);
  EXPECT_EQ(objects.last().value("node").toString(), node);
  EXPECT_EQ(objects.last().value("vendor").toString(), "1209");
}

// With 11 receivers the nodes run from hidraw0 to hidraw10. Natural order puts hidraw10 after
// hidraw9, where plain text order would put it after hidraw1.
TEST_F(DuetctlOnTestBed, ListIsInNaturalOrder) {
  for (int i = 0; i < 11; ++i) bed.AddReceiver(0xFF02);
  process.start(DuetctlPath(), {"list"});
  ASSERT_TRUE(process.waitForFinished(30000));
  QStringList nodes;
  for (const QString& line :
       QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    // The node is the first space-separated field of each line.
    nodes.append(line.section(' ', 0, 0));
  }
  QStringList expected;
  for (int i = 0; i < 11; ++i) expected.append(QStringLiteral("/dev/hidraw%1").arg(i));
  EXPECT_EQ(nodes, expected);
}

}  // namespace
