// duetctl station in-process on a line the test drives itself (receivers plugged, devices
// brought into range and receivers pulled at set times of a clock that moves only when the
// station sleeps): what it logs, prints and keeps as records, and how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>
#include <csignal>

#include "DuetctlRun.h"
#include "Hid_par2402.h"
#include "SimFixture.h"

namespace {

QList<QJsonObject> Objects(const QString& out) {
  QList<QJsonObject> objects;
  for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
    QJsonParseError error;
    objects.append(QJsonDocument::fromJson(line.toUtf8(), &error).object());
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
  }
  return objects;
}

QList<QJsonObject> Events(const QList<QJsonObject>& objects, const char* event) {
  QList<QJsonObject> found;
  for (const QJsonObject& object : objects) {
    if (object.value("event") == QLatin1String(event)) found.append(object);
  }
  return found;
}

class Station : public SimPlatformTest {
 protected:
  QString LogPath() const { return dir.filePath("log.csv"); }
  QStringList LogLines() const {
    QFile file(LogPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
  }
  // The report of this machine's journal, as JSON objects.
  QList<QJsonObject> Report(const QStringList& more = {}) {
    FakeClock reportClock;
    const ToolRun run = RunTool(QStringList{"--json", "report"} + more, platform, reportClock);
    EXPECT_EQ(run.code, 0) << run.out;
    return Objects(run.out);
  }

  ScratchState state;
  QTemporaryDir dir;
  FakeClock clock;
};

// A record's fields as the station printed them, without the command that printed them.
QJsonObject RecordFields(QJsonObject object) {
  object.remove("command");
  return object;
}

TEST_F(Station, ServesEachReceiverInTurnLogsAndKeepsItsRecord) {
  QString first, second, third, firstSerial;
  std::shared_ptr<ReceiverModel> firstModel;
  clock.world = [&](int64_t now) {
    if (now == 1000) {
      first = platform.PlugReceiver(0xFF02);
      firstModel = platform.SharedReceiver(first);
      firstSerial = platform.Interface(first)->identity.serial;
    }
    if (now == 3000) platform.Receiver(first)->BringIntoRange(DeviceKind::Mouse);
    if (now == 5000) platform.Receiver(first)->BringIntoRange(DeviceKind::Keyboard);
    if (now == 8000) platform.Unplug(first);
    if (now == 9000) second = platform.PlugReceiver(0xFF03);
    if (now == 11000) platform.Unplug(second);                // in the middle of its mouse pairing
    if (now == 12000) third = platform.PlugReceiver(0xFF01);  // its keyboard is not tried
    if (now == 20000) platform.Unplug(third);                 // after its mouse timed out at 5 s
  };
  clock.cancelAt = 25000;
  const ToolRun run =
      RunTool({"--json", "station", "--timeout", "5", "--angle", "180", "--log", LogPath()},
              platform, clock);
  EXPECT_EQ(run.code, 0) << run.err;
  const QList<QJsonObject> objects = Objects(run.out);
  ASSERT_EQ(objects.size(), 4) << run.out;
  EXPECT_EQ(objects[0].value("mouse").toString(), "paired");
  EXPECT_EQ(objects[0].value("keyboard").toString(), "paired");
  EXPECT_EQ(objects[0].value("mouseIdAfter").toInteger(), firstModel->MouseId());
  EXPECT_EQ(objects[0].value("keyboardIdBefore").toInteger(), 0x5E6F7081);
  EXPECT_EQ(objects[0].value("serial").toString(), firstSerial);
  EXPECT_FALSE(firstSerial.isEmpty());
  EXPECT_EQ(firstModel->Memory(28) & 3, 2);  // 180°
  // What the station was to pair and could not reach is said as what stopped it.
  EXPECT_EQ(objects[1].value("mouse").toString(), "receiver removed");
  EXPECT_EQ(objects[1].value("keyboard").toString(), "receiver removed");
  EXPECT_EQ(objects[1].value("keyboardReason").toString(),
            "the receiver was unplugged before the keyboard's pairing began");
  EXPECT_EQ(objects[2].value("usagePage").toString(), "FF01");
  EXPECT_EQ(objects[2].value("mouse").toString(), "timed out");
  EXPECT_EQ(objects[2].value("mouseReason").toString(), "no mouse paired within 5 s");
  EXPECT_TRUE(objects[2].value("keyboard").isNull());
  EXPECT_EQ(objects[2].value("keyboardReason").toString(),
            "a first-generation receiver (FF01) pairs mice only");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(objects[i].value("sequence").toInt(), i + 1);
    EXPECT_EQ(objects[i].value("station").toString(), QSysInfo::machineHostName());
  }
  EXPECT_EQ(objects[3].value("event").toString(), "summary");
  EXPECT_EQ(objects[3].value("receivers").toInt(), 3);
  EXPECT_EQ(objects[3].value("paired").toInt(), 1);
  EXPECT_EQ(objects[3].value("failed").toInt(), 2);

  const QStringList lines = LogLines();
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0],
            "time,node,vendor,product,usage_page,mouse_id_before,keyboard_id_before,"
            "mouse_id_after,keyboard_id_after,angle,mouse,keyboard");
  EXPECT_TRUE(lines[1].endsWith(",180,paired,paired")) << lines[1];
  EXPECT_TRUE(lines[2].endsWith(",180,receiver removed,receiver removed")) << lines[2];

  // The journal holds each record as the station printed it.
  const QList<QJsonObject> reported = Report();
  ASSERT_EQ(reported.size(), 3 + 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RecordFields(reported[i]), RecordFields(objects[i]));
  EXPECT_TRUE(QFileInfo::exists(state.Path() + "/duet/journal.sqlite"));
}

// Ctrl-C at each moment of a receiver's pass. The receiver is asked before its pairing is
// stopped, so a kind that paired since the last poll is logged paired with its new ID; a
// kind the station had not reached yet is interrupted; no pairing is left open on the
// receiver, and the station ends as Ctrl-C ends a program: 130.
TEST_F(Station, AnInterruptAtEveryMomentLogsWhatTheReceiverHolds) {
  // The receiver is plugged at 1 s and its mouse's pairing opens at once; polls follow a
  // second apart. A kind paired at a time that is no whole second is seen by the next poll.
  struct Row {
    const char* moment;
    int64_t mouseAt, keyboardAt, cancelAt;  // -1: never
    const char* mouse;
    const char* keyboard;
    const char* summary;
  };
  const Row rows[] = {
      {"before the first receiver", -1, -1, 500, nullptr, nullptr,
       "receivers done: 0, paired: 0, failed: 0"},
      {"while the mouse pairs", -1, -1, 2500, "interrupted", "interrupted",
       "receivers done: 1, paired: 0, failed: 1"},
      {"after the mouse paired, before its poll and the keyboard", 2300, -1, 2500, "paired",
       "interrupted", "receivers done: 1, paired: 0, failed: 1"},
      {"while the keyboard pairs", 2300, -1, 4500, "paired", "interrupted",
       "receivers done: 1, paired: 0, failed: 1"},
      {"after the keyboard paired, before its poll", 2300, 4200, 4500, "paired", "paired",
       "receivers done: 1, paired: 1, failed: 0"},
      {"after the result, before the unplug", 2300, 4200, 6000, "paired", "paired",
       "receivers done: 1, paired: 1, failed: 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.moment);
    SimHidPlatform line;
    QFile::remove(LogPath());
    QString path;
    std::shared_ptr<ReceiverModel> model;
    FakeClock fake;
    fake.signal = SIGINT;
    fake.cancelAt = row.cancelAt;
    fake.world = [&](int64_t now) {
      if (now == 1000) {
        path = line.PlugReceiver(0xFF02);
        model = line.SharedReceiver(path);
      }
      const auto lock = line.Lock();
      if (now == row.mouseAt) model->BringIntoRange(DeviceKind::Mouse);
      if (now == row.keyboardAt) model->BringIntoRange(DeviceKind::Keyboard);
    };
    const ToolRun run = RunTool({"station", "--log", LogPath()}, line, fake);
    EXPECT_EQ(run.code, 128 + SIGINT) << run.err;
    EXPECT_TRUE(run.out.contains(row.summary)) << run.out;
    const QStringList lines = LogLines();
    if (row.mouse == nullptr) {
      EXPECT_EQ(lines.size(), 1);  // the header, written before any receiver
      continue;
    }
    ASSERT_EQ(lines.size(), 2);
    const QStringList fields = lines[1].split(',');
    EXPECT_EQ(fields.mid(10), QStringList({row.mouse, row.keyboard})) << lines[1];
    // The IDs after are those the receiver holds; they changed where a kind paired.
    EXPECT_EQ(fields[7], QString::number(model->MouseId()));
    EXPECT_EQ(fields[8], QString::number(model->KeyboardId()));
    EXPECT_EQ(fields[7] != fields[5], QLatin1String(row.mouse) == "paired");
    EXPECT_EQ(fields[8] != fields[6], QLatin1String(row.keyboard) == "paired");
    EXPECT_FALSE(model->PairingOpen(DeviceKind::Mouse));
    EXPECT_FALSE(model->PairingOpen(DeviceKind::Keyboard));
    EXPECT_FALSE(line.Locked(path));
  }
}

// One meaning per outcome: the summary counts a receiver as paired or failed by what was
// tried on it, and the JSON event says why a kind did not pair.
TEST_F(Station, EveryOutcomeSaysWhyAndCountsOnce) {
  struct Row {
    const char* label;
    uint16_t page;
    QStringList args;
    bool busy;                                       // another program holds the receiver
    std::function<void(const QString& path)> world;  // at 2 s, the receiver plugged at 1 s
    const char* mouse;                               // "" for null
    const char* mouseReason;
    const char* keyboardReason;
    int paired, failed;
  };
  HidLockAttempt held;
  const Row rows[] = {
      {"first generation, keyboard only",
       0xFF01,
       {"--keyboard"},
       false,
       nullptr,
       "",
       "",
       "a first-generation receiver (FF01) pairs mice only",
       0,
       0},
      {"busy",
       0xFF02,
       {"--mouse"},
       true,
       nullptr,
       "failed",
       "receiver busy: another program is pairing",
       "",
       0,
       1},
      {"the receiver gives up",
       0xFF02,
       {"--mouse"},
       false,
       [](const QString& path) { StopPairing(path, DeviceKind::Mouse); },
       "failed",
       "the receiver stopped pairing before a mouse paired",
       "",
       0,
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SimHidPlatform line;
    FakeClock fake;
    fake.cancelAt = 6000;
    QString path;
    fake.world = [&](int64_t now) {
      if (now == 1000) {
        path = line.PlugReceiver(row.page);
        if (row.busy) held = line.TryLockInterface(path);
      }
      if (now == 2000 && row.world) row.world(path);
    };
    const ToolRun run = RunTool(QStringList{"--json", "station"} + row.args, line, fake);
    held = {};
    EXPECT_EQ(run.code, 0) << run.out;
    const QList<QJsonObject> objects = Objects(run.out);
    const QList<QJsonObject> receivers = Events(objects, "receiver");
    ASSERT_EQ(receivers.size(), 1) << run.out;
    const auto text = [](const QJsonValue& value) { return value.toString(); };
    EXPECT_EQ(text(receivers[0].value("mouse")), row.mouse);
    EXPECT_EQ(text(receivers[0].value("mouseReason")), row.mouseReason);
    EXPECT_EQ(text(receivers[0].value("keyboardReason")), row.keyboardReason);
    const QList<QJsonObject> summary = Events(objects, "summary");
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary[0].value("receivers").toInt(), 1);
    EXPECT_EQ(summary[0].value("paired").toInt(), row.paired);
    EXPECT_EQ(summary[0].value("failed").toInt(), row.failed);
  }
}

// Two receivers whose mice paired the same ID: the station says so, and the second's
// record names the first. --station names the station, --db sqlite:PATH keeps the records
// in that file, which report reads back.
TEST_F(Station, ADeviceIdAnotherReceiverHoldsIsSaidAndKept) {
  const QString db = "sqlite:" + dir.filePath("line.sqlite");
  QString first, second, firstSerial;
  clock.world = [&](int64_t now) {
    // Receivers of the simulated platform pair the same IDs in the same order.
    if (now == 1000) {
      first = platform.PlugReceiver(0xFF02);
      firstSerial = platform.Interface(first)->identity.serial;
    }
    if (now == 1500) platform.Receiver(first)->BringIntoRange(DeviceKind::Mouse);
    if (now == 3000) platform.Unplug(first);
    if (now == 4000) second = platform.PlugReceiver(0xFF02);
    if (now == 4500) platform.Receiver(second)->BringIntoRange(DeviceKind::Mouse);
  };
  clock.cancelAt = 7000;
  const ToolRun run =
      RunTool({"--json", "station", "--mouse", "--station", "line-a", "--db", db}, platform, clock);
  EXPECT_EQ(run.code, 0) << run.out;
  const QList<QJsonObject> objects = Objects(run.out);
  const QList<QJsonObject> receivers = Events(objects, "receiver");
  ASSERT_EQ(receivers.size(), 2) << run.out;
  const qint64 id = receivers[0].value("mouseIdAfter").toInteger();
  EXPECT_EQ(receivers[1].value("mouseIdAfter").toInteger(), id);
  EXPECT_TRUE(receivers[0].value("mouseDuplicate").isNull());
  const QJsonObject holder = receivers[1].value("mouseDuplicate").toObject();
  EXPECT_EQ(holder.value("station").toString(), "line-a");
  EXPECT_EQ(holder.value("sequence").toInt(), 1);
  EXPECT_EQ(holder.value("node").toString(), first);
  EXPECT_EQ(holder.value("serial").toString(), firstSerial);
  const QList<QJsonObject> notices = Events(objects, "notice");
  ASSERT_EQ(notices.size(), 1) << run.out;
  EXPECT_TRUE(notices[0].value("message").toString().startsWith(
      QStringLiteral("mouse ID %1 already paired to receiver %2 at line-a, ")
          .arg(id)
          .arg(firstSerial)))
      << notices[0].value("message").toString();
  EXPECT_EQ(notices[0].value("node").toString(), second);

  const QList<QJsonObject> reported = Report({"--db", db, "--station", "line-a"});
  const QList<QJsonObject> records = Events(reported, "receiver");
  ASSERT_EQ(records.size(), 2);
  EXPECT_EQ(RecordFields(records[1]), RecordFields(receivers[1]));
  int counted = 0;
  for (const QJsonObject& hour : Events(reported, "summary")) {
    counted += hour.value("receivers").toInt();
  }
  EXPECT_EQ(counted, 2);
  EXPECT_TRUE(Events(Report({"--db", db, "--station", "line-b"}), "receiver").isEmpty());
  // The file named is the journal: nothing went to the default one.
  EXPECT_FALSE(QFileInfo::exists(state.Path() + "/duet/journal.sqlite"));
}

// A log or a journal that cannot be written is found out before any receiver: the log's
// header is written and synced when it is opened, the journal made or checked. A FIFO
// nobody reads is refused rather than waited for; a link in the log's place is not
// followed, and a journal others could change is refused.
TEST_F(Station, APlaceForRecordsThatCannotBeWrittenStopsBeforeAnyReceiver) {
  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  QFile target(dir.filePath("target.txt"));
  ASSERT_TRUE(target.open(QIODevice::WriteOnly));
  target.close();
  ASSERT_TRUE(QFile::link(target.fileName(), dir.filePath("link.csv")));
  ASSERT_TRUE(QDir(dir.path()).mkdir("shared"));
  ASSERT_EQ(::chmod(dir.filePath("shared").toLocal8Bit().constData(), 0777), 0);
  QFile notADatabase(dir.filePath("notes.txt"));
  ASSERT_TRUE(notADatabase.open(QIODevice::WriteOnly));
  notADatabase.write(QByteArray(4096, 'x'));
  notADatabase.close();
  const struct {
    QStringList args;
    QString says;
  } cases[] = {
      {{"--log", dir.filePath("no/such/folder/log.csv")}, "cannot open the log"},
      {{"--log", "/dev/full"}, "cannot write to the log /dev/full: No space left on device"},
      {{"--log", fifo}, "it is a FIFO that no program reads"},
      {{"--db", "sqlite:" + notADatabase.fileName()}, "as a journal: file is not a database"},
      {{"--log", dir.filePath("link.csv")}, "it is a symbolic link, which is not followed"},
      {{"--db", "sqlite:" + dir.filePath("shared/j.sqlite")}, "can be written by others"},
  };
  const QString path = platform.PlugReceiver(0xFF02);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    FakeClock fake;
    const ToolRun run = RunTool(QStringList{"station"} + c.args, platform, fake);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(c.says)) << run.err;
    EXPECT_EQ(fake.now, 0);
  }
  EXPECT_TRUE(platform.Receiver(path)->ReceivedFrames().empty());
  EXPECT_EQ(QFileInfo(target.fileName()).size(), 0);
  EXPECT_FALSE(QFile::exists(dir.filePath("shared/j.sqlite")));
}

// A log on a pipe gets its header and rows like a file, and Qt has nothing to say about a
// device it cannot seek on.
TEST_F(Station, ALogOnAFifoGetsItsRows) {
  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const int reader = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& message) { warnings << message; });
  clock.world = [&](int64_t now) {
    if (now == 1000) platform.PlugReceiver(0xFF01);
  };
  clock.cancelAt = 5000;
  const ToolRun run = RunTool({"station", "--timeout", "2", "--log", fifo}, platform, clock);
  qInstallMessageHandler(previous);
  EXPECT_EQ(run.code, 0) << run.err;
  char buffer[4096];
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  ASSERT_GT(got, 0);
  const QStringList lines = QString::fromUtf8(buffer, got).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("time,node,"));
  EXPECT_TRUE(lines[1].endsWith(",timed out,")) << lines[1];
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n');
}

// The disk fills up while a receiver pairs. A row the log cannot take is kept in the
// journal; a record the journal cannot take is still logged and printed. Either way the
// station says so and stops before the next receiver, whose pairing a later station could
// not tell from a missing record.
TEST_F(Station, APlaceThatFillsUpStopsTheStationBeforeTheNextReceiver) {
  const struct {
    const char* label;
    bool journal;  // else the log fills up
    const char* says;
  } cases[] = {
      {"the log", false, "(the record is kept in the journal "},
      {"the journal", true, "cannot write the record to the journal "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchState own;
    SimHidPlatform line;
    QFile::remove(LogPath());
    const QString journal = own.Path() + "/duet/journal.sqlite";
    QString second;
    FakeClock fake;
    fake.world = [&](int64_t now) {
      if (now == 1000) line.PlugReceiver(0xFF01);
      if (now == 1500) {
        EXPECT_GT(FillDiskUnder(c.journal ? journal : LogPath()), 0);
      }
      if (now == 1600) second = line.PlugReceiver(0xFF01);
    };
    fake.cancelAt = 20000;
    const ToolRun run =
        RunTool({"--json", "station", "--timeout", "2", "--log", LogPath()}, line, fake);
    EXPECT_EQ(run.code, 1);
    const QList<QJsonObject> objects = Objects(run.out);
    ASSERT_EQ(objects.size(), 3) << run.out;
    EXPECT_EQ(objects[0].value("event").toString(), "receiver");
    EXPECT_EQ(objects[0].value("mouse").toString(), "timed out");
    const QString error = objects[1].value("error").toString();
    EXPECT_TRUE(error.contains(c.says)) << error;
    EXPECT_TRUE(error.endsWith("The station stops before the next receiver.")) << error;
    EXPECT_EQ(objects[2].value("receivers").toInt(), 1);
    EXPECT_LT(fake.now, 20000);
    EXPECT_TRUE(line.Receiver(second)->ReceivedFrames().empty());
    if (c.journal) {
      EXPECT_TRUE(objects[0].value("sequence").isNull());
      EXPECT_EQ(LogLines().size(), 2);
    } else {
      EXPECT_EQ(objects[0].value("sequence").toInt(), 1);
      EXPECT_EQ(Events(Report(), "receiver").size(), 1);
    }
  }
}

}  // namespace
