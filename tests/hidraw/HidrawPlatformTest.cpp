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
#include <optional>
#include <ostream>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "HidPlatform.h"
#include "Hid_par2402.h"
#include "HidrawPlatform.h"
#include "IO_HID.h"
#include "ReceiverChannel.h"
#include "ReceiverDescriptors.h"
#include "ReceiverFamily.h"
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
  // Serial numbers from HID_UNIQ, from the USB device when HID_UNIQ is empty, and none.
  TestBed::InterfaceConfig firstGeneration{0x1209,         0x0001,
                                           0x0210,         TestBed::ReceiverDescriptor(0xFF01),
                                           true,           ReceiverFamily::FirstGeneration,
                                           true,           "5A3C77E1",
                                           "USB-NOT-TAKEN"};
  TestBed::InterfaceConfig noUsbParent{0x1209, 0x0002, -1, TestBed::ReceiverDescriptor(0xFF03),
                                       true};
  noUsbParent.uniq = "77D1C0DE";
  TestBed::InterfaceConfig mouse{0x046A, 0x0011, 0x0100, TestBed::MouseDescriptor()};
  mouse.usbSerial = "0042\n";  // as sysfs gives it
  TestBed::InterfaceConfig keyboard{0xFFFF, 0xABCD, 0xFFFF, TestBed::KeyboardDescriptor()};
  const std::vector<Row> rows = {
      {firstGeneration, {0x1209, 0x0001, 0x0210, 0xFF01, 0x2402, 72, {}, "5A3C77E1"}},
      {noUsbParent, {0x1209, 0x0002, 0, 0xFF03, 0x2402, 72, {}, "77D1C0DE"}},
      {mouse, {0x046A, 0x0011, 0x0100, 0x0001, 0x0002, 0, {}, "0042"}},
      {keyboard, {0xFFFF, 0xABCD, 0xFFFF, 0x0001, 0x0006, 0, {}, ""}},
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
    EXPECT_EQ(id.serial, want.serial);

    // The search's shorter road reads the same, but the version and serial it has no use
    // for.
    HidInterfaceIdentity searched;
    ASSERT_TRUE(platform.ReadSearchIdentity(expectedPaths[static_cast<int>(i)], searched));
    EXPECT_EQ(searched.versionNumber, 0);
    EXPECT_EQ(searched.serial, "");
    searched.versionNumber = id.versionNumber;
    EXPECT_EQ(
        std::tie(searched.vendorId, searched.productId, searched.versionNumber, searched.usagePage,
                 searched.usage, searched.featureReportLength, searched.moreCollections),
        std::tie(id.vendorId, id.productId, id.versionNumber, id.usagePage, id.usage,
                 id.featureReportLength, id.moreCollections));
  }

  HidInterfaceIdentity untouched;
  untouched.vendorId = 0x4242;
  for (const char* path : {"/dev/hidraw99", "", "/dev/null", "/dev/hidraw", "/dev/hidraw0/.."}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(platform.ReadIdentity(path, untouched));
    EXPECT_FALSE(platform.ReadSearchIdentity(path, untouched));
  }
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

// Receivers whose interface holds more than the vendor collection: found by it, named by
// it, and driven through report 3 with report 3's own 72 bytes.
TEST_F(HidrawPlatformTest, EveryReceiverShapeIsFoundNamedAndDriven) {
  struct Row {
    const char* shape;
    uint16_t usagePage;
    size_t collections;
  };
  const std::vector<Row> rows = {
      {"plain", 0xFF02, 1},      {"vendor-second", 0xFF03, 2}, {"vendor-third", 0xFF02, 3},
      {"big-report", 0xFF03, 1}, {"small-report", 0xFF02, 1},  {"two-vendor", 0xFF01, 2},
  };
  SetHidPlatform(&platform);
  TestBed::InterfaceConfig composite;  // keys and media keys, no receiver
  composite.descriptor = TestBed::KeyboardDescriptor();
  const std::vector<uint8_t> media = ReceiverDescriptor(0xFF02, "vendor-second");
  composite.descriptor.insert(composite.descriptor.end(), media.begin(), media.begin() + 25);
  const int keys = bed.Add(composite);
  std::vector<int> receivers;
  QStringList nodes;
  for (const Row& row : rows) {
    receivers.push_back(bed.AddReceiver(row.usagePage, row.shape));
    nodes << Path(bed, receivers.back());
  }

  QStringList found;
  EXPECT_EQ(FindHidDevicesByLists(&found, nullptr, nullptr, kReceiverUsagePages, nullptr),
            nodes.size());
  EXPECT_EQ(found, nodes);
  EXPECT_EQ(Count2402Receivers(), nodes.size());
  const int32_t consumerPage[] = {0x000C, -1};
  found.clear();
  EXPECT_EQ(FindHidDevicesByLists(&found, nullptr, nullptr, consumerPage, nullptr), 3);
  EXPECT_EQ(found, QStringList({Path(bed, keys), nodes[1], nodes[2]}));

  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const QString& node = nodes[static_cast<qsizetype>(i)];
    SCOPED_TRACE(row.shape);
    uint16_t page = 0, usage = 0;
    ASSERT_TRUE(GetHidDeviceInfo(node, nullptr, nullptr, &page, &usage, nullptr));
    EXPECT_EQ(page, row.usagePage);
    EXPECT_EQ(usage, 0x2402);
    std::vector<HidCollectionUsage> collections;
    ASSERT_TRUE(GetHidDeviceCollections(node, &collections));
    EXPECT_EQ(collections.size(), row.collections);
    HidInterfaceIdentity id;
    ASSERT_TRUE(platform.ReadIdentity(node, id));
    EXPECT_EQ(id.featureReportLength, 72);

    if (row.usagePage == 0xFF01) {
      uint16_t value = 0xFFFF;
      ASSERT_TRUE(StartV1Pairing(node));
      ASSERT_TRUE(GetV1PairStatus(node, &value));
      EXPECT_GT(value, 0);
    } else {
      ASSERT_TRUE(SetMousePairFlag(node, true));
      ASSERT_TRUE(StartPairing(node, DeviceKind::Mouse));
      uint8_t status = 0;
      ASSERT_TRUE(GetPairStatus(node, &status));
      EXPECT_EQ((status >> 4) & 3, 1) << "pairing under way";
    }
    uint32_t mouseId = 0;
    ASSERT_TRUE(ReadMouseId(node, &mouseId));
    bed.WithModel(receivers[i], [&](ReceiverModel& model) {
      EXPECT_EQ(mouseId, model.MouseId());
      for (const auto& frame : model.ReceivedFrames()) EXPECT_EQ(frame.size(), 72u);
      EXPECT_EQ(model.RejectedFrames(), 0);
    });
  }
  uint16_t page = 0;
  ASSERT_TRUE(GetHidDeviceInfo(Path(bed, keys), nullptr, nullptr, &page, nullptr, nullptr));
  EXPECT_EQ(page, 0x0001) << "no receiver collection: the first one names it";
}

// Report 3 is what the receiver frames travel in; a node that lacks it gets no frame, even
// when it has other Feature reports, and a report 3 shorter than the frame moves only its
// own bytes.
TEST_F(HidrawPlatformTest, TransfersUseReport3sOwnLength) {
  TestBed::InterfaceConfig noReport3;
  noReport3.descriptor = {0x06, 0x02, 0xFF, 0x0A, 0x02, 0x24, 0xA1, 0x01, 0x85,
                          0x04, 0x75, 0x08, 0x95, 0x47, 0xB1, 0x02, 0xC0};
  noReport3.receiver = true;
  const int n = bed.Add(noReport3);
  TestBed::InterfaceConfig shortReport3 = noReport3;
  shortReport3.descriptor[9] = 0x03;
  shortReport3.descriptor[13] = 0x1F;  // 31 bytes, 32 with the ID
  const int s = bed.Add(shortReport3);

  std::vector<uint8_t> frame = StatusRequest();
  EXPECT_FALSE(platform.SetFeature(Path(bed, n), frame.data(), frame.size(), nullptr));
  EXPECT_FALSE(platform.GetFeature(Path(bed, n), frame.data(), frame.size(), nullptr));
  EXPECT_EQ(bed.Calls(n).setFeature + bed.Calls(n).getFeature, 0) << "refused before any ioctl";
  HidInterfaceIdentity id;
  ASSERT_TRUE(platform.ReadIdentity(Path(bed, n), id));
  EXPECT_EQ(id.featureReportLength, 0);

  std::vector<uint8_t> reply(72, 0xEE);
  reply[0] = 3;
  ASSERT_TRUE(platform.SetFeature(Path(bed, s), frame.data(), frame.size(), nullptr));
  ASSERT_TRUE(platform.GetFeature(Path(bed, s), reply.data(), reply.size(), nullptr));
  EXPECT_EQ(reply[1], 29);
  EXPECT_EQ(reply[31], 0);
  EXPECT_EQ(reply[32], 0xEE) << "only report 3's own 32 bytes are read";
  bed.WithModel(s, [](ReceiverModel& model) {
    ASSERT_EQ(model.ReceivedFrames().size(), 1u);
    EXPECT_EQ(model.ReceivedFrames()[0].size(), 32u);
  });
}

TEST_F(HidrawPlatformTest, FeatureTransfersAreAnsweredByTheReceiverModel) {
  const int r = bed.AddReceiver(0xFF02);
  const int m = bed.AddMouse();
  std::vector<uint8_t> frame = StatusRequest();
  ASSERT_TRUE(platform.SetFeature(Path(bed, r), frame.data(), frame.size(), nullptr));
  ASSERT_TRUE(platform.GetFeature(Path(bed, r), frame.data(), frame.size(), nullptr));
  EXPECT_EQ(frame[0], 3);
  EXPECT_EQ(frame[1], 29);
  bed.WithModel(r, [&](ReceiverModel& model) {
    ASSERT_EQ(model.ReceivedFrames().size(), 1u);
    EXPECT_EQ(model.ReceivedFrames()[0], StatusRequest());
    EXPECT_EQ(frame[3], model.StatusByte());
  });
  // The node is opened and its descriptor read once; it stays open for the next exchange.
  ASSERT_TRUE(platform.SetFeature(Path(bed, r), frame.data(), frame.size(), nullptr));
  const TestBed::NodeCalls calls = bed.Calls(r);
  EXPECT_EQ(calls.opens, 1);
  EXPECT_EQ(calls.ioctls, 5);
  EXPECT_EQ(calls.descriptorSize, 1);
  EXPECT_EQ(calls.descriptor, 1);
  EXPECT_EQ(calls.setFeature, 2);
  EXPECT_EQ(calls.getFeature, 1);
  EXPECT_EQ(DescriptorsOn(bed.Node(r)), 1);

  // A mouse has no feature report at all: nothing to transfer.
  std::vector<uint8_t> other = StatusRequest();
  TransferTrouble why;
  EXPECT_FALSE(platform.SetFeature(Path(bed, m), other.data(), other.size(), &why));
  EXPECT_FALSE(platform.GetFeature(Path(bed, m), other.data(), other.size(), &why));
  EXPECT_TRUE(why.failed);
  EXPECT_EQ(why.openError, 0);

  // A reply shorter than the report would leave the request in the buffer's tail.
  bed.WithModel(r, [](ReceiverModel& model) { model.InjectFault(29, ReceiverFault::ShortReply); });
  frame = StatusRequest();
  ASSERT_TRUE(platform.SetFeature(Path(bed, r), frame.data(), frame.size(), nullptr));
  EXPECT_FALSE(platform.GetFeature(Path(bed, r), frame.data(), frame.size(), nullptr));

  // Once the receiver is gone, its node is let go at the first transfer that finds out.
  bed.Unplug(r);
  EXPECT_FALSE(platform.SetFeature(Path(bed, r), frame.data(), frame.size(), nullptr));
  EXPECT_EQ(DescriptorsOn(bed.Node(r)), 0) << "a leaked descriptor would show";
}

TEST_F(HidrawPlatformTest, ABufferShorterThanTheFeatureReportIsRefused) {
  const int r = bed.AddReceiver(0xFF02);
  std::vector<uint8_t> frame = StatusRequest();
  EXPECT_FALSE(platform.SetFeature(Path(bed, r), frame.data(), 71, nullptr));
  std::vector<uint8_t> reply(80, 0xEE);
  reply[0] = 3;
  EXPECT_FALSE(platform.GetFeature(Path(bed, r), reply.data(), 71, nullptr));
  EXPECT_EQ(reply[1], 0xEE);
  bed.WithModel(r, [](ReceiverModel& model) { EXPECT_TRUE(model.ReceivedFrames().empty()); });

  // A larger buffer is fine: exactly the report's 72 bytes move.
  ASSERT_TRUE(platform.SetFeature(Path(bed, r), frame.data(), frame.size(), nullptr));
  ASSERT_TRUE(platform.GetFeature(Path(bed, r), reply.data(), reply.size(), nullptr));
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
  TransferTrouble why;
  EXPECT_FALSE(platform.SetFeature(path, frame.data(), frame.size(), &why));
  EXPECT_EQ(why.openError, ENOENT);
  EXPECT_FALSE(platform.GetFeature(path, frame.data(), frame.size(), nullptr));

  TransferTrouble none;
  EXPECT_TRUE(platform.SetFeature(Path(bed, stays), frame.data(), frame.size(), &none));
  EXPECT_FALSE(none.failed);
}

// With the kernel's real timing: the test bed holds the ioctl 5 s, as uhid and usbhid do.
TEST_F(HidrawPlatformTest, AReceiverThatNeverAnswersIsWaitedForAndToldApart) {
  const int r = bed.AddReceiver(0xFF02);
  const QString path = Path(bed, r);
  bed.WithModel(r, [](ReceiverModel& model) { model.InjectFault(29, ReceiverFault::Hang, 1); });
  std::vector<uint8_t> frame = StatusRequest();
  ASSERT_TRUE(platform.SetFeature(path, frame.data(), frame.size(), nullptr));
  QElapsedTimer waited;
  waited.start();
  TransferTrouble why;
  EXPECT_FALSE(platform.GetFeature(path, frame.data(), frame.size(), &why));
  EXPECT_GE(waited.elapsed(), 4900);
  EXPECT_TRUE(why.timedOut);
  // The next request is answered, and a refusal that comes at once is no time-out.
  frame = StatusRequest();
  EXPECT_TRUE(platform.SetFeature(path, frame.data(), frame.size(), nullptr));
  EXPECT_TRUE(platform.GetFeature(path, frame.data(), frame.size(), nullptr));
  bed.WithModel(r, [](ReceiverModel& model) { model.InjectFault(29, ReceiverFault::NoAnswer, 1); });
  frame = StatusRequest();
  ASSERT_TRUE(platform.SetFeature(path, frame.data(), frame.size(), nullptr));
  why = {};
  EXPECT_FALSE(platform.GetFeature(path, frame.data(), frame.size(), &why));
  EXPECT_TRUE(why.failed);
  EXPECT_FALSE(why.timedOut);

  // An unplug ends the wait: a receiver pulled out is not waited for.
  bed.SetHangTime(30000);
  bed.WithModel(r, [](ReceiverModel& model) { model.InjectFault(29, ReceiverFault::Hang); });
  frame = StatusRequest();
  ASSERT_TRUE(platform.SetFeature(path, frame.data(), frame.size(), nullptr));
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bed.Unplug(r);
  });
  waited.restart();
  EXPECT_FALSE(platform.GetFeature(path, frame.data(), frame.size(), nullptr));
  unplug.join();
  EXPECT_LT(waited.elapsed(), 4000);
}

// Two receivers on the real ioctl path, one of which never answers (the test bed holds its
// ioctl as the kernel would, here until it is pulled out): the other's channel goes on,
// exchange after exchange, while the hung one is still in its first.
TEST_F(HidrawPlatformTest, AReceiverThatHangsHoldsNoOtherReceiversChannel) {
  bed.SetHangTime(60000);
  const int hung = bed.AddReceiver(0xFF02);
  const int other = bed.AddReceiver(0xFF03);
  bed.WithModel(hung, [](ReceiverModel& model) { model.InjectFault(29, ReceiverFault::Hang); });
  SetHidPlatform(&platform);
  ReceiverChannel hungChannel(Path(bed, hung), ReceiverFamily::Current);
  ReceiverChannel otherChannel(Path(bed, other), ReceiverFamily::Current);
  QObject context;
  struct Read {
    bool ok = false;
    TransferTrouble why;
  };
  std::optional<Read> hungRead;
  hungChannel.Post(
      &context,
      [path = Path(bed, hung)] {
        Read read;
        uint8_t status = 0;
        read.ok = GetPairStatus(path, &status, &read.why);
        return read;
      },
      [&](const Read& read) { hungRead = read; });
  for (int exchange = 0; exchange < 20; ++exchange) {
    const bool answered = otherChannel.Call([path = Path(bed, other)] {
      uint8_t status = 0;
      return GetPairStatus(path, &status);
    });
    ASSERT_TRUE(answered) << "exchange " << exchange;
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(hungChannel.Pending(), 1) << "the hung receiver's first exchange is over already";
  EXPECT_FALSE(hungRead);

  bed.Unplug(hung);
  ASSERT_TRUE(hungChannel.Settle(std::chrono::seconds(20)));
  ASSERT_TRUE(hungRead);
  EXPECT_FALSE(hungRead->ok);
  EXPECT_FALSE(hungRead->why.timedOut);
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
    TransferTrouble why;
    if (own.SetFeature(path, frame.data(), frame.size(), &why)) return 13;
    if (why.openError != EACCES) return 14;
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
  ASSERT_TRUE(StartPairing(path, DeviceKind::Mouse));
  uint8_t status = 0xFF;
  ASSERT_TRUE(GetPairStatus(path, &status));
  EXPECT_EQ((status >> 4) & 3, 1) << "pairing under way";

  bed.WithModel(r,
                [](ReceiverModel& model) { EXPECT_TRUE(model.BringIntoRange(DeviceKind::Mouse)); });
  ASSERT_TRUE(GetPairStatus(path, &status));
  EXPECT_EQ((status >> 4) & 3, 2) << "paired";
  ASSERT_TRUE(StopPairing(path, DeviceKind::Mouse));
  uint32_t after = 0;
  ASSERT_TRUE(ReadMouseId(path, &after));

  bed.WithModel(r, [&](ReceiverModel& model) {
    EXPECT_EQ(after, model.MouseId());
    EXPECT_NE(after, before);
    EXPECT_EQ(model.Memory(kSensorAngleAddress) & 3, 2);
    EXPECT_EQ(model.Memory(kPairFlagsAddress) & 0x08, 0x08);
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
  bed.WithModel(r,
                [](ReceiverModel& model) { EXPECT_TRUE(model.BringIntoRange(DeviceKind::Mouse)); });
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
