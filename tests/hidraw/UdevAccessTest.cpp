// duet-udev-access as udev runs it, on the test bed's sysfs, beside the receiver searches
// on the same interfaces: the rule grants access to exactly what Duet talks to.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSet>
#include <string>
#include <vector>

#include "HidPlatform.h"
#include "Hid_par2402.h"
#include "HidrawPlatform.h"
#include "IO_HID.h"
#include "ReceiverFamily.h"
#include "TestBed.h"

namespace {

struct HelperRun {
  int exitCode = -1;
  QByteArray out, err;
};

// The helper started as udev starts it, with the devpath as its one argument; it inherits
// the test bed's preload, so its /sys is the test bed's.
HelperRun RunHelper(const std::string& devpath) {
  QProcess helper;
  helper.start(DUET_UDEV_ACCESS, {QString::fromStdString(devpath)});
  HelperRun run;
  if (!helper.waitForFinished(20000) || helper.exitStatus() != QProcess::NormalExit) return run;
  run.exitCode = helper.exitCode();
  run.out = helper.readAllStandardOutput();
  run.err = helper.readAllStandardError();
  return run;
}

// The interfaces the searches of Duet take for receivers: Hid_par2402's two counts, as
// lists. duetctl's receiver list searches the same way.
QSet<QString> SearchedReceivers() {
  QStringList found;
  const int32_t vendors[] = {ReceiverVendorId, -1};
  const int32_t usages[] = {kReceiverUsage, -1};
  FindHidDevicesByLists(&found, vendors, nullptr, kReceiverUsagePages, usages);
  const int32_t ffaProducts[] = {FfaReceiverProductId, -1};
  const int32_t ffaPages[] = {0xFFA0, -1};
  FindHidDevicesByLists(&found, vendors, ffaProducts, ffaPages, nullptr);
  return QSet<QString>(found.begin(), found.end());
}

class UdevAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestBed::InMockEnvironment()) << "run under umockdev-wrapper";
    SetHidPlatform(&platform);
  }
  void TearDown() override { SetHidPlatform(nullptr); }

  TestBed bed;
  HidrawPlatform platform;
};

TEST_F(UdevAccess, GrantsExactlyTheInterfacesTheSearchesFind) {
  auto config = [](uint16_t vendor, uint16_t product, std::vector<uint8_t> descriptor,
                   int version = 0x0100) {
    TestBed::InterfaceConfig c;
    c.vendorId = vendor;
    c.productId = product;
    c.version = version;
    c.descriptor = std::move(descriptor);
    return c;
  };
  std::vector<uint8_t> keyboardAndReceiver = TestBed::KeyboardDescriptor();
  for (const uint8_t byte : TestBed::ReceiverDescriptor(0xFF02))
    keyboardAndReceiver.push_back(byte);
  // A sound receiver descriptor followed by long items past the kernel's 4096 bytes: the
  // platform does not read such an interface, so it is no receiver to the helper either.
  std::vector<uint8_t> tooLong = TestBed::ReceiverDescriptor(0xFF02);
  while (tooLong.size() <= 4096) {
    tooLong.insert(tooLong.end(), {0xFE, 0xFF, 0x01});
    tooLong.resize(tooLong.size() + 0xFF, 0x00);
  }
  struct Row {
    const char* name;
    TestBed::InterfaceConfig config;
    bool receiver;
  };
  const std::vector<Row> rows = {
      {"FF01 receiver", config(ReceiverVendorId, 0x2402, TestBed::ReceiverDescriptor(0xFF01)),
       true},
      {"FF02 receiver without USB parent (uhid)",
       config(ReceiverVendorId, 0x2402, TestBed::ReceiverDescriptor(0xFF02), -1), true},
      {"FF03 receiver, three collections",
       config(ReceiverVendorId, 0x2402, TestBed::ReceiverDescriptor(0xFF03, "vendor-third")), true},
      {"keyboard and receiver on one node", config(ReceiverVendorId, 0x2402, keyboardAndReceiver),
       true},
      {"FFA0 receiver",
       config(ReceiverVendorId, FfaReceiverProductId, TestBed::ReceiverDescriptor(0xFFA0)), true},
      {"FFA0 on another product",
       config(ReceiverVendorId, 0x2402, TestBed::ReceiverDescriptor(0xFFA0)), false},
      {"keyboard of the vendor", config(ReceiverVendorId, 0x2402, TestBed::KeyboardDescriptor()),
       false},
      {"keyboard of the vendor without USB parent",
       config(ReceiverVendorId, 0x2402, TestBed::KeyboardDescriptor(), -1), false},
      {"mouse of the vendor", config(ReceiverVendorId, 0x0002, TestBed::MouseDescriptor()), false},
      {"receiver of another vendor", config(0x1234, 0x2402, TestBed::ReceiverDescriptor(0xFF02)),
       false},
      {"descriptor cut short", config(ReceiverVendorId, 0x2402, {0x06, 0x02, 0xFF, 0x0A}), false},
      {"descriptor too long", config(ReceiverVendorId, 0x2402, tooLong), false},
  };
  QSet<QString> granted;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int index = bed.Add(row.config);
    const HelperRun run = RunHelper(bed.DevPath(index));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, row.receiver ? "DUET_RECEIVER=1\n" : "");
    EXPECT_EQ(run.err, "");
    if (run.out == "DUET_RECEIVER=1\n") granted.insert(QString::fromStdString(bed.Node(index)));
  }
  EXPECT_EQ(granted, SearchedReceivers());
  EXPECT_EQ(granted.size(), Count2402Receivers() + CountFfa0Receivers());
}

// What udev could pass that is no hidraw node of a hid device: no verdict, no complaint,
// and the exit status udev counts as a rule that ran.
TEST_F(UdevAccess, SaysNothingAboutWhatIsNoHidrawNode) {
  const int receiver = bed.AddReceiver(0xFF02);
  const std::string devpath = bed.DevPath(receiver);
  ASSERT_EQ(RunHelper(devpath).out, "DUET_RECEIVER=1\n") << devpath;
  const std::string hid = devpath.substr(0, devpath.rfind('/'));
  const std::vector<std::string> odd = {hid,
                                        devpath + "/..",
                                        hid + "/hidraw/input7",
                                        "/devices/virtual/misc/hidraw0",
                                        "/devices/../" + devpath.substr(9),
                                        "relative/hidraw0"};
  for (const std::string& path : odd) {
    SCOPED_TRACE(path);
    const HelperRun run = RunHelper(path);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
