// The real duet under a storm of device changes on a umockdev test bed: receivers of every
// usage page come and go, with ordinary mice and second interfaces on a receiver page,
// first while the main page is shown, then in bursts while a mouse pairing is polled; at the
// end a second receiver or an FFA0 receiver ends the program. The program is driven and
// watched through the robot preload (DuetRobot.cpp), as a user at the screen would.
//
// DUET_STORM_CHANGES (default 240) sets how many arrivals and removals are made,
// DUET_STORM_SEED (default 1) the schedule. The figures are printed as "storm: ...".
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "TestBed.h"
#include "TestEnvironment.h"

namespace {

// How many threads of Qt's global thread pool the program has now. The raster engine
// hands parts of large paints to that pool; the pool starts up to one thread per core on
// its own schedule and lets each go after 30 s idle, and every one holds a wake-up eventfd.
int PooledThreads(qint64 pid) {
  const QString folder = QStringLiteral("/proc/%1/task/").arg(pid);
  int pooled = 0;
  for (const QString& task : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile name(folder + task + QStringLiteral("/comm"));
    if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "Thread (pooled)") ++pooled;
  }
  return pooled;
}

// What the program's open descriptors point at, sorted, at one moment, less one wake-up
// eventfd for each pooled thread: those follow the pool, not the device changes. A thread
// that starts or ends during the look is not counted, so it can only add to the list.
QStringList DescriptorsNow(qint64 pid) {
  const int pooledBefore = PooledThreads(pid);
  const QString folder = QStringLiteral("/proc/%1/fd/").arg(pid);
  QStringList targets;
  for (const QString& fd : QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::System)) {
    char target[512];
    const ssize_t n =
        ::readlink((folder + fd).toLocal8Bit().constData(), target, sizeof target - 1);
    targets << (n > 0 ? QString::fromLocal8Bit(target, n) : QStringLiteral("?"));
  }
  const QString wakeUp = QStringLiteral("anon_inode:[eventfd]");
  for (int pooled = std::min(pooledBefore, PooledThreads(pid)); pooled > 0; --pooled) {
    if (!targets.removeOne(wakeUp)) break;
  }
  targets.sort();
  return targets;
}

// The program's lasting descriptors: the fewest of looks 50 ms apart over 1.5 s, since a
// device check may still be talking to a receiver (a node open for one exchange) at any one
// look, and on a loaded machine such an exchange can outlast a few looks; a leaked
// descriptor is there at every look.
QStringList OpenDescriptors(qint64 pid) {
  QStringList fewest = DescriptorsNow(pid);
  for (int look = 0; look < 30; ++look) {
    QThread::msleep(50);
    const QStringList now = DescriptorsNow(pid);
    if (now.size() < fewest.size()) fewest = now;
  }
  return fewest;
}

// A hidraw interface on a receiver usage page that is not a 0x2402 receiver: it counts in
// the main page's list but not as a receiver.
TestBed::InterfaceConfig OtherInterface(uint16_t usagePage) {
  TestBed::InterfaceConfig config;
  config.descriptor = TestBed::ReceiverDescriptor(usagePage);
  config.descriptor[4] = 0x01;  // usage 0x2401
  return config;
}

// duet on the test bed with the robot loaded; its output read line by line.
class Duet {
 public:
  explicit Duet(const QString& binDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString preload = env.value(QStringLiteral("LD_PRELOAD"));
    // The robot first: it answers opens of vanished nodes before umockdev's preload sees them.
    preload = QStringLiteral(DUET_ROBOT_LIBRARY) + (preload.isEmpty() ? "" : ":") + preload;
    env.insert(QStringLiteral("LD_PRELOAD"), preload);
    env.insert(QStringLiteral("DUET_ROBOT"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setReadChannel(QProcess::StandardOutput);
    process_.start(binDir + QStringLiteral("/duet"), {});
  }
  ~Duet() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  bool Started() { return process_.waitForStarted(10000); }
  qint64 Pid() const { return process_.processId(); }
  QProcess& Process() { return process_; }

  // The robot's answer to `command`; message boxes reported meanwhile go to Boxes().
  QString Ask(const QString& command) {
    process_.write((command + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(5000);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
      while (process_.canReadLine()) {
        QString line = QString::fromUtf8(process_.readLine()).trimmed();
        if (line.startsWith(QLatin1String("box "))) {
          boxes_ << line.mid(4);
        } else {
          return line;
        }
      }
      if (process_.state() == QProcess::NotRunning) return QString();
      process_.waitForReadyRead(100);
    }
    return QString();
  }

  // Asks for the state until `accept` takes it (true) or 30 s have passed (false).
  template <typename Accept>
  bool WaitForState(Accept accept, QString* last) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
      *last = Ask(QStringLiteral("state"));
      if (accept(*last)) return true;
      QThread::msleep(20);
    }
    return false;
  }

  QStringList& Boxes() { return boxes_; }
  // Whether it still runs, else how it ended and what it said on standard error.
  std::string Status() {
    if (process_.state() != QProcess::NotRunning) return "running";
    process_.waitForFinished(1000);
    return (process_.exitStatus() == QProcess::CrashExit ? "crashed, signal/code " : "exit ") +
           std::to_string(process_.exitCode()) +
           "; stderr: " + process_.readAllStandardError().right(3000).toStdString() +
           "; boxes: " + boxes_.join(QLatin1Char('|')).toStdString();
  }
  // Collects what is left to read once the program has ended.
  void DrainBoxes() {
    for (const QByteArray& raw : process_.readAllStandardOutput().split('\n')) {
      const QString line = QString::fromUtf8(raw).trimmed();
      if (line.startsWith(QLatin1String("box "))) boxes_ << line.mid(4);
    }
  }

 private:
  QProcess process_;
  QStringList boxes_;
};

const QString kWhite = QStringLiteral("#ffffff");
const QString kGrey = QStringLiteral("#808080");

// Which interfaces are present, as the storm changes them.
struct Present {
  int receiver = -1;  // the one 0x2402 receiver, or -1
  int mouse = -1;     // an ordinary mouse
  int other = -1;     // a second interface on a receiver page
};

class Storm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestBed::InMockEnvironment()) << "run under umockdev-wrapper";
    // Every interface keeps a socket in this process until the test bed goes.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    seed_ = static_cast<unsigned>(EnvNumber("DUET_STORM_SEED", 1));
    changes_ = EnvNumber("DUET_STORM_CHANGES", 240);
    rng_.seed(seed_);
    binDir_ = qEnvironmentVariable("DUET_BIN_DIR");
    ASSERT_FALSE(binDir_.isEmpty());
  }

  static const uint16_t kPages[3];

  int PlugReceiver() {
    Pace();
    ++made_;
    return bed_.AddReceiver(kPages[rng_() % 3]);
  }

  // One arrival or removal, chosen at random; never a second receiver.
  void OneChange() {
    Pace();
    switch (rng_() % 4) {
      case 0:
      case 1:
        if (present_.receiver >= 0) {
          bed_.Unplug(present_.receiver);
          present_.receiver = -1;
        } else {
          present_.receiver = PlugReceiver();
        }
        break;
      case 2:
        if (present_.mouse >= 0) {
          bed_.Unplug(present_.mouse);
          present_.mouse = -1;
        } else {
          present_.mouse = bed_.AddMouse();
        }
        break;
      default:
        if (present_.other >= 0) {
          bed_.Unplug(present_.other);
          present_.other = -1;
        } else {
          present_.other = bed_.Add(OtherInterface(kPages[rng_() % 3]));
        }
        break;
    }
    ++made_;
  }

  // The test bed hands each change to the program as datagrams on a socket that holds only
  // ten (net.unix.max_dgram_qlen) and aborts when it is full. An answer from the robot
  // means the program's event loop has run since the changes before it, and a run of the
  // loop drains that socket: so no more than two changes go without one.
  void Pace() {
    if (!duet_ || ++sinceAnswer_ < 2) return;
    sinceAnswer_ = 0;
    duet_->Ask(QStringLiteral("state"));
  }
  int sinceAnswer_ = 0;

  // Ends a burst where the page's rules give one answer: at most one interface on a
  // receiver page. The last change is an arrival: the test bed announces a removal before
  // the device leaves sysfs, so a program quick enough may still find it when handling
  // the removal, which a kernel never lets happen; an arrival is announced once complete.
  void EndBurst() {
    if (present_.other >= 0) {
      Pace();
      bed_.Unplug(present_.other);
      present_.other = -1;
      ++made_;
    }
    if (present_.mouse >= 0) {
      Pace();
      bed_.Unplug(present_.mouse);
      ++made_;
    }
    Pace();
    present_.mouse = bed_.AddMouse();
    ++made_;
  }

  // The main page in front, showing whether a receiver is present.
  bool MainPageSettled(Duet& duet, QString* last) {
    const QString color = present_.receiver >= 0 ? kWhite : kGrey;
    return duet.WaitForState(
        [&](const QString& state) {
          return state.startsWith(QStringLiteral("state pages=MainForm transparent=0 arrival=") +
                                  color);
        },
        last);
  }

  bool PairingOpen(int receiver) {
    bool open = false;
    bed_.WithModel(receiver, [&](ReceiverModel& model) {
      open = model.PairingOpen(DeviceKind::Mouse) || model.PairingOpen(DeviceKind::Keyboard);
    });
    return open;
  }

  bool PairingClosesWithin(int receiver, int ms) {
    QElapsedTimer waited;
    waited.start();
    while (PairingOpen(receiver) && waited.elapsed() < ms) QThread::msleep(10);
    return !PairingOpen(receiver);
  }

  // Shows the mouse pairing page and waits until the receiver is pairing.
  void StartMousePairing(Duet& duet) {
    ASSERT_EQ(duet.Ask(QStringLiteral("model Q1-A05")), QStringLiteral("ok"));
    ASSERT_EQ(duet.Ask(QStringLiteral("click advspbtn_Next")), QStringLiteral("ok"));
    QString last;
    ASSERT_TRUE(duet.WaitForState(
        [](const QString& s) { return s.contains(QLatin1String("MousePairForm")); }, &last))
        << last.toStdString();
    // The page hands its start to the receiver's channel: it goes out a moment after the page.
    QElapsedTimer waited;
    waited.start();
    while (!PairingOpen(present_.receiver) && waited.elapsed() < 10000) QThread::msleep(10);
    ASSERT_TRUE(PairingOpen(present_.receiver));
  }

  std::string Where() const {
    return "seed " + std::to_string(seed_) + ", after " + std::to_string(made_) + " changes" +
           (duet_ ? ", duet " + duet_->Status() : std::string());
  }
  Duet* duet_ = nullptr;

  TestBed bed_;
  Present present_;
  std::mt19937 rng_;
  unsigned seed_ = 1;
  long changes_ = 0;
  long made_ = 0;
  QString binDir_;
};

const uint16_t Storm::kPages[3] = {0xFF01, 0xFF02, 0xFF03};

TEST_F(Storm, ArrivalsAndRemovalsOnTheMainPageAndDuringPairing) {
  const auto start = std::chrono::steady_clock::now();
  present_.receiver = bed_.AddReceiver(0xFF02);
  Duet duet(binDir_);
  duet_ = &duet;
  ASSERT_TRUE(duet.Started());
  QString last;
  ASSERT_TRUE(MainPageSettled(duet, &last)) << last.toStdString();
  const QStringList descriptorsAtStart = OpenDescriptors(duet.Pid());

  // The main page: half the changes in bursts of up to 20 without a pause, each burst
  // checked once the page has caught up (the test bed's event socket holds only so many).
  while (made_ < changes_ / 2) {
    const long burst = 1 + rng_() % 20;
    for (long i = 0; i < burst; ++i) OneChange();
    EndBurst();
    ASSERT_TRUE(MainPageSettled(duet, &last)) << Where() << ": " << last.toStdString();
  }
  EXPECT_TRUE(duet.Boxes().isEmpty()) << duet.Boxes().join(QLatin1Char('|')).toStdString();
  const QStringList descriptorsOnTheMainPage = OpenDescriptors(duet.Pid());
  EXPECT_LE(descriptorsOnTheMainPage.size(), descriptorsAtStart.size())
      << Where() << "\nat start: " << descriptorsAtStart.join(QLatin1Char(' ')).toStdString()
      << "\nafter the main page's changes: "
      << descriptorsOnTheMainPage.join(QLatin1Char(' ')).toStdString();

  // A pairing polled: every burst ends it, the page goes back and says why.
  int rounds = 0;
  while (made_ < changes_) {
    if (present_.receiver < 0) {
      present_.receiver = PlugReceiver();
      ASSERT_TRUE(MainPageSettled(duet, &last)) << Where() << ": " << last.toStdString();
    }
    const int pairing = present_.receiver;
    const qsizetype boxes = duet.Boxes().size();
    StartMousePairing(duet);
    if (HasFatalFailure()) return;
    const long burst = 1 + rng_() % 12;
    for (long i = 0; i < burst; ++i) OneChange();
    EndBurst();
    ASSERT_TRUE(MainPageSettled(duet, &last)) << Where() << ": " << last.toStdString();
    EXPECT_GT(duet.Boxes().size(), boxes) << Where() << ": no message after the pairing ended";
    // The stop goes out on the receiver's channel a moment after the page went back, as
    // the start did; one that never goes out is still found.
    if (bed_.Plugged(pairing)) {
      EXPECT_TRUE(PairingClosesWithin(pairing, 10000)) << Where() << ": pairing left open";
    }
    ++rounds;
  }
  ASSERT_GE(rounds, 1) << "too few changes for a pairing round";
  const QStringList descriptorsAfter = OpenDescriptors(duet.Pid());
  EXPECT_LE(descriptorsAfter.size(), descriptorsOnTheMainPage.size())
      << Where()
      << "\nbefore pairing: " << descriptorsOnTheMainPage.join(QLatin1Char(' ')).toStdString()
      << "\nafter the pairing rounds: " << descriptorsAfter.join(QLatin1Char(' ')).toStdString();

  // A second receiver while a pairing is polled ends the program, and the receiver that
  // was pairing is not left pairing.
  if (present_.receiver < 0) {
    present_.receiver = PlugReceiver();
    ASSERT_TRUE(MainPageSettled(duet, &last)) << Where() << ": " << last.toStdString();
  }
  StartMousePairing(duet);
  if (HasFatalFailure()) return;
  const int first = present_.receiver;
  bed_.AddReceiver(kPages[rng_() % 3]);
  ++made_;
  ASSERT_TRUE(duet.Process().waitForFinished(30000)) << Where() << ": still running";
  duet.DrainBoxes();
  EXPECT_EQ(duet.Process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(duet.Process().exitCode(), 0) << "non-zero exit (under ASan: a leak report)";
  EXPECT_FALSE(PairingOpen(first)) << Where() << ": the program ended with the receiver pairing";

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "storm: %ld changes (%d pairing rounds), seed %u, %.1f s, "
      "open descriptors %d at start, %d after the main page's changes, %d after pairing\n",
      made_, rounds, seed_, seconds, static_cast<int>(descriptorsAtStart.size()),
      static_cast<int>(descriptorsOnTheMainPage.size()), static_cast<int>(descriptorsAfter.size()));
}

// An FFA0 receiver plugged in while the main page is shown: its message, then the end.
TEST_F(Storm, AnFfa0ReceiverEndsTheProgram) {
  present_.receiver = bed_.AddReceiver(0xFF03);
  Duet duet(binDir_);
  duet_ = &duet;
  ASSERT_TRUE(duet.Started());
  QString last;
  ASSERT_TRUE(MainPageSettled(duet, &last)) << last.toStdString();
  for (int i = 0; i < 20; ++i) OneChange();
  EndBurst();
  bed_.AddReceiver(0xFFA0);
  ASSERT_TRUE(duet.Process().waitForFinished(30000)) << "still running";
  duet.DrainBoxes();
  EXPECT_EQ(duet.Process().exitCode(), 0) << "non-zero exit (under ASan: a leak report)";
  EXPECT_FALSE(duet.Boxes().isEmpty()) << "ended without its message";
}

}  // namespace
