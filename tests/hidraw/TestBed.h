// A umockdev test bed of hidraw interfaces for tests, benchmarks and duet-testbed-run.
//
// Each interface is a USB device (optional), its "hid" child with HID_ID and
// report_descriptor, and a hidraw node whose ioctls are answered here: the descriptor
// ioctls from the interface's descriptor bytes, the feature ioctls from a ReceiverModel
// (receivers) or with EIO (ordinary mice and keyboards). Feature transfers keep to the
// report lengths the descriptor declares, as a USB device does. The process must run
// under the umockdev preload (umockdev-wrapper); children it starts see the same devices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ReceiverModel.h"

// umockdev's own name for its test bed type.
typedef struct _UMockdevTestbed UMockdevTestbed;  // NOLINT(bugprone-reserved-identifier)

class TestBed {
 public:
  struct InterfaceConfig {
    uint16_t vendorId = 0x1209;
    uint16_t productId = 0x0001;
    // bcdDevice of the USB parent; negative: the interface has no USB parent.
    int version = 0x0100;
    std::vector<uint8_t> descriptor;
    // Receivers get a model that answers their feature reports.
    bool receiver = false;
    ReceiverFamily family = ReceiverFamily::Current;
    // False leaves the node a plain file in the test bed: no ioctl reaches a handler, but
    // its mode bits hold for a process that is not root. The preload routes the opens of
    // an answered node to a socket and bypasses those bits.
    bool answerIoctls = true;
    // The hid device's HID_UNIQ, and the USB device's serial attribute (none when empty).
    std::string uniq{};
    std::string usbSerial{};
  };

  TestBed();
  ~TestBed();
  TestBed(const TestBed&) = delete;
  TestBed& operator=(const TestBed&) = delete;

  // Whether the umockdev preload is active (once a test bed exists); without it nothing
  // here reaches libudev.
  static bool InMockEnvironment();
  // For a program's main(): starts the program again under umockdev-wrapper when the
  // preload is missing (it must be in place before a test bed exists). Returns only when
  // it is in place; exits with 1 when the wrapper cannot be started.
  static void EnsureMockEnvironment(char** argv);

  // Descriptors of real shapes: a receiver's interface (its vendor collection of
  // `usagePage`, usage 0x2402, with a 72-byte feature report 3, report ID included, in one
  // of the shapes of ReceiverDescriptors.h), a boot mouse, a boot keyboard.
  static std::vector<uint8_t> ReceiverDescriptor(uint16_t usagePage,
                                                 std::string_view shape = "plain");
  static std::vector<uint8_t> MouseDescriptor();
  static std::vector<uint8_t> KeyboardDescriptor();

  // Adds one interface and sends its "add" events. Returns its index.
  int Add(const InterfaceConfig& config);
  int AddReceiver(uint16_t usagePage, uint16_t vendorId = 0x1209, uint16_t productId = 0x0001);
  // A receiver whose interface has one of the shapes of ReceiverShapeNames().
  int AddReceiver(uint16_t usagePage, std::string_view shape);
  int AddMouse(uint16_t vendorId = 0x046A, uint16_t productId = 0x0011);

  // The interface's node path, e.g. "/dev/hidraw0".
  std::string Node(int index) const;
  // The hidraw device's path under /sys, as udev passes it to a rule's program (%p).
  std::string DevPath(int index) const;
  int Count() const { return static_cast<int>(interfaces_.size()); }

  // How long a feature ioctl that the receiver never answers (ReceiverFault::Hang) blocks
  // before it fails with EIO: 5 s by default, as the kernel waits for a device. An unplug
  // ends the wait at once (ENODEV). Applies to every interface, present and later. Only the
  // caller of that ioctl waits: the other nodes are answered meanwhile, as the kernel does.
  void SetHangTime(int milliseconds);

  // Runs `f` on the interface's receiver model under the lock the ioctl thread takes.
  void WithModel(int index, const std::function<void(ReceiverModel&)>& f);

  // What the programs on the test bed did with an answered node, as its handler saw it.
  // (umockdev 0.17 reports every open but no close, so closes are not counted.)
  struct NodeCalls {
    int opens = 0;
    int ioctls = 0;          // every ioctl, those below included
    int descriptorSize = 0;  // HIDIOCGRDESCSIZE
    int descriptor = 0;      // HIDIOCGRDESC
    int setFeature = 0;      // HIDIOCSFEATURE
    int getFeature = 0;      // HIDIOCGFEATURE
  };
  NodeCalls Calls(int index) const;

  // Sends the "remove" events and removes the devices. From then on the node's
  // handler answers ENODEV, also on descriptors opened before. Holds the removal lock
  // (TestBedRemovalLock.h) throughout.
  void Unplug(int index);
  bool Plugged(int index) const;

  // Changes the mode bits of the node file in the test bed. They bind only a process that
  // is not root, on an interface made with answerIoctls false.
  bool ChmodNode(int index, unsigned mode);
  // Lets a process that is not root use the test bed: its root folder and umockdev's
  // ioctl sockets are otherwise the creator's alone.
  bool OpenToOtherUsers();
  // The test bed's root folder (the preload maps /dev and /sys under it).
  std::string RootDir() const;

  struct Interface;  // internal; public so the ioctl handler can reach it

 private:
  void AttachHandler(Interface& iface);

  UMockdevTestbed* testbed_;
  std::vector<std::unique_ptr<Interface>> interfaces_;
  int nextNumber_ = 0;
  int hangMs_ = 5000;
};
