// The hidraw platform against a umockdev test bed: the real libudev, open and ioctl paths,
// with receiver models behind the nodes.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "HidPlatform.h"
#include "Hid_par2402.h"
#include "HidrawPlatform.h"
#include "IO_HID.h"
#include "TestBed.h"

// Lets gtest print paths in its failure messages.
void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

// Runs the event loop until `done` holds or five seconds have passed; returns `done()`.
bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return done();
}

// Descriptors of this process open on `node`. The test bed's own sockets live in this
// process too, so only those on the node file itself count.
int DescriptorsOn(const std::string& node) {
  int count = 0;
  const QDir fds("/proc/self/fd");
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
    if (QFileInfo(fds.filePath(fd)).symLinkTarget().endsWith(QString::fromStdString(node))) {
      ++count;
    }
  }
  return count;
}

QString Path(const TestBed& bed, int index) {
  return QString::fromStdString(bed.Node(index));
}

// Collects the device-change events that reach it.
class RecordingWindow : public QObject {
 public:
  std::vector<std::pair<uint32_t, QString>> events;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == DeviceChangeEvent::EventType()) {
      const auto* change = static_cast<DeviceChangeEvent*>(e);
      events.emplace_back(change->kind(), change->path());
      return true;
    }
    return QObject::event(e);
  }
};

class HidrawPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestBed::InMockEnvironment()) << "run under umockdev-wrapper";
  }
  void TearDown() override { SetHidPlatform(nullptr); }

  // The frame a status request (command 29) sends.
  static std::vector<uint8_t> StatusRequest() {
    std::vector<uint8_t> frame(72, 0);
    frame[0] = 3;
    frame[1] = 29;
    frame[2] = 29;
    return frame;
  }

  TestBed bed;
  HidrawPlatform platform;
};

TEST_F(HidrawPlatformTest, EnumeratesAndIdentifiesEveryInterface) {
  struct Row {
    TestBed::InterfaceConfig config;
    HidInterfaceIdentity expected;
  };
  TestBed::InterfaceConfig firstGeneration{0x1209, 0x0001,
                                         0x0210, TestBed::ReceiverDescriptor(0xFF01),
                                         true,   ReceiverFamily::FirstGeneration};
  TestBed::InterfaceConfig noUsbParent{0x1209, 0x0002, -1, TestBed::ReceiverDescriptor(0xFF03), true};
  TestBed::InterfaceConfig mouse{0x046A, 0x0011, 0x0100, TestBed::MouseDescriptor()};
  TestBed::InterfaceConfig keyboard{0xFFFF, 0xABCD, 0xFFFF, TestBed::KeyboardDescriptor()};
  const std::vector<Row> rows = {
      {firstGeneration, {0x1209, 0x0001, 0x0210, 0xFF01, 0x2402, 72}},
      {noUsbParent, {0x1209, 0x0002, 0, 0xFF03, 0x2402, 72}},
      {mouse, {0x046A, 0x0011, 0x0100, 0x0001, 0x0002, 0}},
      {keyboard, {0xFFFF, 0xABCD, 0xFFFF, 0x0001, 0x0006, 0}},
  };
  QStringList expectedPaths;
  for (const Row& row : rows) expectedPaths << Path(bed, bed.Add(row.config));
  // udev lists by sysfs path, which puts the interface without USB parent first.
  QStringList listed = platform.EnumerateInterfacePaths();
  listed.sort();
  EXPECT_EQ(listed, expectedPaths);

  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    HidInterfaceIdentity id;
    ASSERT_TRUE(platform.ReadIdentity(expectedPaths[static_cast<int>(i)], id));
    const HidInterfaceIdentity& want = rows[i].expected;
    EXPECT_EQ(id.vendorId, want.vendorId);
    EXPECT_EQ(id.productId, want.productId);
    EXPECT_EQ(id.versionNumber, want.versionNumber);
    EXPECT_EQ(id.usagePage, want.usagePage);
    EXPECT_EQ(id.usage, want.usage);
    EXPECT_EQ(id.featureReportLength, want.featureReportLength);
  }

  HidInterfaceIdentity untouched;
  untouched.vendorId = 0x4242;
  EXPECT_FALSE(platform.ReadIdentity("/dev/hidraw99", untouched));
  EXPECT_FALSE(platform.ReadIdentity("", untouched));
  EXPECT_FALSE(platform.ReadIdentity("/dev/null", untouched));
  EXPECT_EQ(untouched.vendorId, 0x4242);
}

TEST_F(HidrawPlatformTest, AnInterfaceWithAMalformedDescriptorIsListedButUnreadable) {
  TestBed::InterfaceConfig broken;
  broken.descriptor = {0x06, 0x02, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75};  // cut inside an item
  const int b = bed.Add(broken);
  const int r = bed.AddReceiver(0xFF02);
  EXPECT_EQ(platform.EnumerateInterfacePaths(), QStringList({Path(bed, b), Path(bed, r)}));
  HidInterfaceIdentity id;
  EXPECT_FALSE(platform.ReadIdentity(Path(bed, b), id));

  // The searches skip it and still find the receiver behind it.
  SetHidPlatform(&platform);
  QStringList found;
  EXPECT_EQ(FindHidDevices(&found, -1, -1, -1, -1), 1);
  EXPECT_EQ(found, QStringList({Path(bed, r)}));
}

TEST_F(HidrawPlatformTest, FeatureTransfersAreAnsweredByTheReceiverModel) {
  const int r = bed.AddReceiver(0xFF02);
  const int m = bed.AddMouse();
  std::vector<uint8_t> frame = StatusRequest();
  ASSERT_TRUE(platform.SetFeature(Path(bed, r), frame.data(), frame.size()));
  ASSERT_TRUE(platform.GetFeature(Path(bed, r), frame.data(), frame.size()));
  EXPECT_EQ(frame[0], 3);
  EXPECT_EQ(frame[1], 29);
  bed.WithModel(r, [&](ReceiverModel& model) {
    ASSERT_EQ(model.ReceivedFrames().size(), 1u);
    EXPECT_EQ(model.ReceivedFrames()[0], StatusRequest());
    EXPECT_EQ(frame[3], model.StatusByte());
  });
  // Each transfer opens once, learns the length with two ioctls, transfers, and closes.
  const TestBed::NodeCalls calls = bed.Calls(r);
  EXPECT_EQ(calls.opens, 2);
  EXPECT_EQ(DescriptorsOn(bed.Node(r)), 0);
  const int held = ::open(bed.Node(r).c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(DescriptorsOn(bed.Node(r)), 1) << "a leaked descriptor would show";
  ::close(held);
  EXPECT_EQ(calls.ioctls, 6);
  EXPECT_EQ(calls.descriptorSize, 2);
  EXPECT_EQ(calls.descriptor, 2);
  EXPECT_EQ(calls.setFeature, 1);
  EXPECT_EQ(calls.getFeature, 1);

  // A mouse has no feature report at all: nothing to transfer.
  std::vector<uint8_t> other = StatusRequest();
  EXPECT_FALSE(platform.SetFeature(Path(bed, m), other.data(), other.size()));
  EXPECT_FALSE(platform.GetFeature(Path(bed, m), other.data(), other.size()));
  EXPECT_EQ(platform.LastOpenError(), 0);

  // A reply shorter than the report would leave the request in the buffer's tail.
  bed.WithModel(r, [](ReceiverModel& model) { model.InjectFault(29, ReceiverFault::ShortReply); });
  frame = StatusRequest();
  ASSERT_TRUE(platform.SetFeature(Path(bed, r), frame.data(), frame.size()));
  EXPECT_FALSE(platform.GetFeature(Path(bed, r), frame.data(), frame.size()));
}

TEST_F(HidrawPlatformTest, ABufferShorterThanTheFeatureReportIsRefused) {
  const int r = bed.AddReceiver(0xFF02);
  std::vector<uint8_t> frame = StatusRequest();
  EXPECT_FALSE(platform.SetFeature(Path(bed, r), frame.data(), 71));
  std::vector<uint8_t> reply(80, 0xEE);
  reply[0] = 3;
  EXPECT_FALSE(platform.GetFeature(Path(bed, r), reply.data(), 71));
  EXPECT_EQ(reply[1], 0xEE);
  bed.WithModel(r, [](ReceiverModel& model) { EXPECT_TRUE(model.ReceivedFrames().empty()); });

  // A larger buffer is fine: exactly the report's 72 bytes move.
  ASSERT_TRUE(platform.SetFeature(Path(bed, r), frame.data(), frame.size()));
  ASSERT_TRUE(platform.GetFeature(Path(bed, r), reply.data(), reply.size()));
  EXPECT_EQ(reply[1], 29);
  EXPECT_EQ(reply[72], 0xEE);
}

TEST_F(HidrawPlatformTest, AnUnpluggedInterfaceFailsCleanly) {
  const int gone = bed.AddReceiver(0xFF02);
  const int stays = bed.AddReceiver(0xFF03);
  const QString path = Path(bed, gone);

  // A descriptor opened before the unplug keeps reaching the test bed, which answers as
  // the kernel does for a vanished device.
  const int early = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(early, 0);
  bed.Unplug(gone);
  int size = 0;
  EXPECT_EQ(::ioctl(early, HIDIOCGRDESCSIZE, &size), -1);
  EXPECT_EQ(errno, ENODEV);
  ::close(early);

  EXPECT_EQ(platform.EnumerateInterfacePaths(), QStringList({Path(bed, stays)}));
  HidInterfaceIdentity id;
  EXPECT_FALSE(platform.ReadIdentity(path, id));
  std::vector<uint8_t> frame = StatusRequest();
  EXPECT_FALSE(platform.SetFeature(path, frame.data(), frame.size()));
  EXPECT_EQ(platform.LastOpenError(), ENOENT);
  EXPECT_FALSE(platform.GetFeature(path, frame.data(), frame.size()));

  EXPECT_TRUE(platform.SetFeature(Path(bed, stays), frame.data(), frame.size()));
  EXPECT_EQ(platform.LastOpenError(), 0);
}

TEST_F(HidrawPlatformTest, HotPlugReachesRegisteredWindowsThroughTheEventLoop) {
  RecordingWindow window;
  auto* gone = new RecordingWindow;
  platform.RegisterArrivalNotification(&window);
  platform.RegisterArrivalNotification(gone);
  platform.RegisterArrivalNotification(&window);  // a second registration adds nothing
  delete gone;

  const int r = bed.AddReceiver(0xFF02);
  const QString path = Path(bed, r);
  ASSERT_TRUE(WaitFor([&] { return !window.events.empty(); }));
  EXPECT_EQ(window.events,
            (std::vector<std::pair<uint32_t, QString>>{{DeviceChangeEvent::Arrival, path}}));

  window.events.clear();
  bed.Unplug(r);
  ASSERT_TRUE(WaitFor([&] { return !window.events.empty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(window.events,
            (std::vector<std::pair<uint32_t, QString>>{{DeviceChangeEvent::RemoveComplete, path}}));
}

// Root passes every mode bit, and the preload routes an answered node to a socket, so the
// denial is shown on a plain node opened by a child that has dropped to "nobody".
TEST_F(HidrawPlatformTest, APresentInterfaceWithoutPermissionSaysSo) {
  TestBed::InterfaceConfig config;
  config.descriptor = TestBed::ReceiverDescriptor(0xFF02);
  config.answerIoctls = false;
  const int r = bed.Add(config);
  ASSERT_TRUE(bed.ChmodNode(r, 0));
  ASSERT_TRUE(bed.OpenToOtherUsers());
  const QString path = Path(bed, r);

  // Exit codes: 0 as expected, 10+n the check that failed.
  auto check = [&]() -> int {
    HidrawPlatform own;
    if (own.EnumerateInterfacePaths() != QStringList({path})) return 11;
    HidInterfaceIdentity id;
    if (!own.ReadIdentity(path, id) || id.usagePage != 0xFF02) return 12;
    std::vector<uint8_t> frame = StatusRequest();
    if (own.SetFeature(path, frame.data(), frame.size())) return 13;
    if (own.LastOpenError() != EACCES) return 14;
    return 0;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    ::_exit(check());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The receiver commands, unchanged, over the real hidraw code.
TEST_F(HidrawPlatformTest, AMousePairsThroughTheReceiverCommands) {
  bed.AddMouse();
  const int r = bed.AddReceiver(0xFF02);
  const QString path = Path(bed, r);
  SetHidPlatform(&platform);
  ASSERT_EQ(Count2402Receivers(), 1);
  EXPECT_EQ(CountFfa0Receivers(), 0);

  uint32_t before = 0;
  ASSERT_TRUE(ReadMouseId(path, &before));
  ASSERT_TRUE(SetMousePairFlag(path, true));
  ASSERT_TRUE(SetSensorAngle(path, 2));
  ASSERT_TRUE(StartPairing(path, kDeviceKindMouse));
  uint8_t status = 0xFF;
  ASSERT_TRUE(GetPairStatus(path, &status));
  EXPECT_EQ((status >> 4) & 3, 1) << "pairing under way";

  bed.WithModel(r, [](ReceiverModel& model) { EXPECT_TRUE(model.BringIntoRange(1)); });
  ASSERT_TRUE(GetPairStatus(path, &status));
  EXPECT_EQ((status >> 4) & 3, 2) << "paired";
  ASSERT_TRUE(StopPairing(path, kDeviceKindMouse));
  uint32_t after = 0;
  ASSERT_TRUE(ReadMouseId(path, &after));

  bed.WithModel(r, [&](ReceiverModel& model) {
    EXPECT_EQ(after, model.MouseId());
    EXPECT_NE(after, before);
    EXPECT_EQ(model.Memory(ReceiverModel::kSensorAngleAddress) & 3, 2);
    EXPECT_EQ(model.Memory(ReceiverModel::kPairFlagsAddress) & 0x08, 0x08);
    std::vector<uint8_t> commands;
    for (const auto& frame : model.ReceivedFrames()) commands.push_back(frame[2]);
    EXPECT_EQ(commands, (std::vector<uint8_t>{7, 7, 8, 7, 8, 27, 29, 29, 28, 7}));
    EXPECT_EQ(model.RejectedFrames(), 0);
  });
}

TEST_F(HidrawPlatformTest, AFirstGenerationMousePairsThroughTheReceiverCommands) {
  const int r = bed.AddReceiver(0xFF01);
  const QString path = Path(bed, r);
  SetHidPlatform(&platform);
  uint32_t before = 0;
  ASSERT_TRUE(ReadMouseId(path, &before));
  ASSERT_TRUE(StartV1Pairing(path));
  uint16_t value = 0;
  ASSERT_TRUE(GetV1PairStatus(path, &value));
  EXPECT_GT(value, 0);
  bed.WithModel(r, [](ReceiverModel& model) { EXPECT_TRUE(model.BringIntoRange(1)); });
  uint32_t after = before;
  ASSERT_TRUE(ReadMouseId(path, &after));
  EXPECT_NE(after, before);
  ASSERT_TRUE(StopV1Pairing(path));
  bed.WithModel(r, [](ReceiverModel& model) { EXPECT_FALSE(model.V1PairingOpen()); });
}

}  // namespace

namespace {

// The lock is flock on the node; a plain file shows it, since the preload routes an
// answered node's opens to a socket of its own per open.
TEST(HidrawPlatformLock, ASecondHolderFindsTheNodeBusyUntilTheFirstLetsGo) {
  const QString node = QDir::temp().filePath(QStringLiteral("duet-lock-%1").arg(::getpid()));
  QFile file(node);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  HidrawPlatform first, second;
  HidLockAttempt held = first.TryLockInterface(node);
  ASSERT_TRUE(held.lock);
  EXPECT_FALSE(held.busy);
  HidLockAttempt refused = second.TryLockInterface(node);
  EXPECT_FALSE(refused.lock);
  EXPECT_TRUE(refused.busy);
  held.lock.reset();
  EXPECT_TRUE(second.TryLockInterface(node).lock);
  // A node that cannot be opened is no busy one: the command goes on and says what failed.
  const HidLockAttempt missing = first.TryLockInterface(node + ".gone");
  EXPECT_FALSE(missing.lock);
  EXPECT_FALSE(missing.busy);
  QFile::remove(node);
}

}  // namespace
