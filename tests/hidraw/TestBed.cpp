/*
 * Builds a umockdev test bed of hidraw interfaces and answers their ioctls. Add lays down each
 * interface in order: an optional USB parent, a "hid" child carrying the descriptor bytes, the
 * node file, the ioctl handler, and last the hidraw device whose addition announces it.
 * HandleIoctl runs on umockdev's ioctl thread and answers descriptor requests from the stored
 * bytes and feature requests from the ReceiverModel, within the report lengths parsed from the
 * descriptor. Each Interface's lock is shared by that thread, hang-wait threads and the
 * test-thread methods (WithModel, Unplug, Calls, SetHangTime); the destructor ends and joins every
 * wait before it detaches the handlers.
 */
#include "TestBed.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "ReceiverDescriptors.h"
#include "ReportDescriptor.h"
#include "TestBedRemovalLock.h"

// Per-interface state, heap-owned through interfaces_ so its address stays fixed as the vector
// grows; the signal handlers and wait threads hold raw pointers to it.
struct TestBed::Interface {
  InterfaceConfig config;
  int number = 0;
  std::string node;
  std::string usbSyspath;
  std::string hidSyspath;
  std::string hidrawSyspath;
  UMockdevIoctlBase* handler = nullptr;
  // The Feature reports the descriptor declares; read-only after Add.
  ReportDescriptorInfo reports;
  // Shared between the test thread and umockdev's ioctl thread.
  std::mutex lock;
  std::unique_ptr<ReceiverModel> model;
  bool plugged = true;
  // How long an ioctl the model never answers (ReceiverFault::Hang) blocks before it fails.
  int hangMs = 5000;
  std::condition_variable unplugged;  // ends such a wait early
  bool closing = false;               // the test bed goes: every wait ends
  // The waits of ioctls left unanswered, each on a thread of its own.
  std::vector<std::thread> waits;
  NodeCalls calls;
};

namespace {

// Takes ownership of a glib-allocated string and frees it; null yields an empty string.
std::string Take(gchar* text) {
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

void Complete(UMockdevIoctlClient* client, long result, int error) {
  umockdev_ioctl_client_complete(client, result, error);
}

// Runs on umockdev's ioctl thread: touch nothing but the interface, under its lock.
gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  // `data` is the Interface passed to g_signal_connect in AttachHandler; every ioctl is counted
  // before any check.
  auto* iface = static_cast<TestBed::Interface*>(data);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::unique_lock<std::mutex> guard(iface->lock);
  ++iface->calls.ioctls;
  // An unplugged interface answers ENODEV to everything, ahead of the type check, so descriptors
  // opened before Unplug also fail.
  if (!iface->plugged) {
    Complete(client, -1, ENODEV);
    return TRUE;
  }
  if (_IOC_TYPE(request) != 'H') {
    Complete(client, -1, ENOTTY);
    return TRUE;
  }
  const auto& descriptor = iface->config.descriptor;
  // For the feature ioctls this is the length the caller encoded in the request, e.g.
  // HIDIOCGFEATURE(64) gives 64.
  const size_t size = _IOC_SIZE(request);

  UMockdevIoctlData* buffer = nullptr;
  long result = -1;
  // Defaults for an 'H' request not handled below, or whose argument cannot be resolved.
  int error = ENOTTY;
  if (request == HIDIOCGRDESCSIZE) {
    ++iface->calls.descriptorSize;
    buffer = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
    if (buffer) {
      const int length = static_cast<int>(descriptor.size());
      std::memcpy(buffer->data, &length, sizeof length);
      result = 0;
      error = 0;
    }
  } else if (request == HIDIOCGRDESC) {
    ++iface->calls.descriptor;
    buffer = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), nullptr);
    if (buffer) {
      auto* report = reinterpret_cast<hidraw_report_descriptor*>(buffer->data);
      // A requested size above HID_MAX_DESCRIPTOR_SIZE - 1 is refused; otherwise only
      // min(requested, actual) bytes are copied, so a short request gets a prefix.
      if (report->size > HID_MAX_DESCRIPTOR_SIZE - 1) {
        error = EINVAL;
      } else {
        std::memcpy(report->value, descriptor.data(),
                    std::min<size_t>(report->size, descriptor.size()));
        result = 0;
        error = 0;
      }
    }
  } else if (_IOC_NR(request) == _IOC_NR(HIDIOCSFEATURE(0)) ||
             _IOC_NR(request) == _IOC_NR(HIDIOCGFEATURE(0))) {
    const bool set = _IOC_NR(request) == _IOC_NR(HIDIOCSFEATURE(0));
    ++(set ? iface->calls.setFeature : iface->calls.getFeature);
    // A zero length resolves no buffer, which skips both branches below and leaves EIO.
    buffer = size ? umockdev_ioctl_data_resolve(arg, 0, size, nullptr) : nullptr;
    error = EIO;
    // Like a USB device: a report it does not have, or a SET of another length than the
    // report's, stalls; a GET is answered with at most the report's own length, however
    // much the caller asked for.
    const size_t declared =
        buffer ? iface->reports.FeatureReportLength(static_cast<uint8_t>(buffer->data[0])) : 0;
    if (buffer && (declared == 0 || (set && size != declared))) {
      error = EPIPE;
    } else if (buffer && iface->model) {
      if (set) {
        if (iface->model->SetFeature(buffer->data, size)) {
          result = static_cast<long>(size);
          error = 0;
        }
      } else {
        const int answered = iface->model->AnswerFeature(buffer->data, std::min(size, declared));
        if (answered >= 0) {
          result = answered;
          error = 0;
        }
      }
      // Only a transfer the model did not answer is checked for a hang.
      if (error != 0 && iface->model->HangsNow()) {
        // The kernel's own wait for a device that never answers holds the caller, and that
        // device alone: it is waited out on a thread of its own, so that umockdev's one
        // ioctl thread goes on serving every other node meanwhile. An unplug ends it.
        g_object_ref(client);
        iface->waits.emplace_back([iface, client, buffer] {
          std::unique_lock<std::mutex> wait(iface->lock);
          // wait_for releases the interface lock while waiting and re-reads the predicate on wake,
          // so a spurious wake does not end the wait; unplug or destruction answers ENODEV, the
          // timeout EIO.
          const bool gone =
              iface->unplugged.wait_for(wait, std::chrono::milliseconds(iface->hangMs),
                                        [iface] { return !iface->plugged || iface->closing; });
          wait.unlock();
          Complete(client, -1, gone ? ENODEV : EIO);
          if (buffer) g_object_unref(buffer);
          g_object_unref(client);
        });
        return TRUE;
      }
    }
  }
  Complete(client, result, error);
  if (buffer) g_object_unref(buffer);
  return TRUE;
}

// Counts each "client-connected" signal as one open of the node.
void CountOpen(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer data) {
  auto* iface = static_cast<TestBed::Interface*>(data);
  std::lock_guard<std::mutex> guard(iface->lock);
  ++iface->calls.opens;
}

}  // namespace

// Connects both handlers to `iface`, which must outlive the attachment; the destructor detaches
// before the interfaces are freed. A failed attach throws with umockdev's message.
void TestBed::AttachHandler(Interface& iface) {
  iface.handler = umockdev_ioctl_base_new();
  g_signal_connect(iface.handler, "handle-ioctl", G_CALLBACK(HandleIoctl), &iface);
  g_signal_connect(iface.handler, "client-connected", G_CALLBACK(CountOpen), &iface);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, iface.node.c_str(), iface.handler, &error)) {
    const std::string message = error ? error->message : "attach_ioctl failed";
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
}

TestBed::TestBed() : testbed_(umockdev_testbed_new()) {}

// First sets `closing` and joins every hang thread, so each pending client is completed (ENODEV)
// before any handler is detached and released.
TestBed::~TestBed() {
  for (auto& iface : interfaces_) {
    {
      std::lock_guard<std::mutex> guard(iface->lock);
      iface->closing = true;
    }
    iface->unplugged.notify_all();
    for (std::thread& wait : iface->waits) wait.join();
  }
  for (auto& iface : interfaces_) {
    if (iface->handler) {
      umockdev_testbed_detach_ioctl(testbed_, iface->node.c_str(), nullptr);
      g_object_unref(iface->handler);
      iface->handler = nullptr;
    }
  }
  g_object_unref(testbed_);
}

bool TestBed::InMockEnvironment() {
  return umockdev_in_mock_environment();
}

// The preload is detected from LD_PRELOAD; otherwise the process re-executes itself under
// umockdev-wrapper with its original arguments.
void TestBed::EnsureMockEnvironment(char** argv) {
  // Before a test bed exists umockdev cannot tell; the preload's presence can.
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload && std::strstr(preload, "umockdev-preload")) return;
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // Disables ASan's link-order check, which would abort once the preload is loaded ahead of the
  // ASan runtime; an existing setting of it is kept.
  if (asan.find("verify_asan_link_order") == std::string::npos) {
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
  }
  std::vector<char*> args;
  args.push_back(const_cast<char*>("umockdev-wrapper"));
  char self[4096];
  // readlink does not terminate the string, so one byte is left free for the terminator; on
  // failure argv[0] is used instead.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    args.push_back(self);
  } else {
    args.push_back(argv[0]);
  }
  for (char** a = argv + 1; *a; ++a) args.push_back(*a);
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  // execvp returns only on failure.
  std::fprintf(stderr, "%s: cannot start umockdev-wrapper: %s\n", argv[0], std::strerror(errno));
  std::exit(1);
}

std::vector<uint8_t> TestBed::ReceiverDescriptor(uint16_t usagePage, std::string_view shape) {
  return ::ReceiverDescriptor(usagePage, shape);
}

std::vector<uint8_t> TestBed::MouseDescriptor() {
  return {
      0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // Generic Desktop, Mouse, Application
      0x09, 0x01, 0xA1, 0x00,              //   Pointer, Physical
      0x05, 0x09, 0x19, 0x01, 0x29, 0x03,  //     Buttons 1..3
      0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,  // 3 bits
      0x95, 0x01, 0x75, 0x05, 0x81, 0x03,                          // padding
      0x05, 0x01, 0x09, 0x30, 0x09, 0x31,                          // X, Y
      0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,  // relative
      0xC0, 0xC0,
  };
}

std::vector<uint8_t> TestBed::KeyboardDescriptor() {
  return ::KeyboardDescriptor();
}

int TestBed::AddReceiver(uint16_t usagePage, std::string_view shape) {
  InterfaceConfig config;
  config.descriptor = ReceiverDescriptor(usagePage, shape);
  // An unknown shape yields an empty descriptor, refused here instead of creating an interface
  // with no collections.
  if (config.descriptor.empty()) throw std::invalid_argument("unknown receiver shape");
  config.receiver = true;
  config.family = ReceiverModel::FamilyOfPage(usagePage);
  return Add(config);
}

int TestBed::AddReceiver(uint16_t usagePage, uint16_t vendorId, uint16_t productId) {
  InterfaceConfig config;
  config.vendorId = vendorId;
  config.productId = productId;
  config.descriptor = ReceiverDescriptor(usagePage);
  config.receiver = true;
  config.family = ReceiverModel::FamilyOfPage(usagePage);
  return Add(config);
}

int TestBed::AddMouse(uint16_t vendorId, uint16_t productId) {
  InterfaceConfig config;
  config.vendorId = vendorId;
  config.productId = productId;
  config.descriptor = MouseDescriptor();
  return Add(config);
}

// The hang time and parsed reports are fixed at creation; SetHangTime later updates the former
// under the lock.
int TestBed::Add(const InterfaceConfig& config) {
  auto iface = std::make_unique<Interface>();
  iface->config = config;
  iface->hangMs = hangMs_;
  iface->reports = ParseReportDescriptor(config.descriptor.data(), config.descriptor.size());
  iface->number = nextNumber_++;
  if (config.receiver) iface->model = std::make_unique<ReceiverModel>(config.family);
  const int n = iface->number;
  const std::string number = std::to_string(n);
  char hex[64];

  const char* parent = nullptr;
  // bcdDevice and the IDs are written as four lowercase hex digits, e.g. 0x1209 becomes "1209".
  if (config.version >= 0) {
    std::snprintf(hex, sizeof hex, "%04x", config.vendorId);
    const std::string idVendor = hex;
    std::snprintf(hex, sizeof hex, "%04x", config.productId);
    const std::string idProduct = hex;
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(config.version));
    const std::string bcd = hex;
    iface->usbSyspath = Take(umockdev_testbed_add_device(
        testbed_, "usb", ("usb-duet-" + number).c_str(), nullptr, "idVendor", idVendor.c_str(),
        "idProduct", idProduct.c_str(), "bcdDevice", bcd.c_str(), nullptr, "DEVTYPE", "usb_device",
        nullptr));
    if (!config.usbSerial.empty()) {
      umockdev_testbed_set_attribute(testbed_, iface->usbSyspath.c_str(), "serial",
                                     config.usbSerial.c_str());
    }
    parent = iface->usbSyspath.c_str();
  }

  // For vendor 0x1209, product 0x0001 and n 0 this gives "0003:1209:0001.0001" and HID_ID
  // "0003:00001209:00000001".
  std::snprintf(hex, sizeof hex, "0003:%04X:%04X.%04X", config.vendorId, config.productId, n + 1);
  const std::string hidName = hex;
  std::snprintf(hex, sizeof hex, "0003:%08X:%08X", config.vendorId, config.productId);
  const std::string hidId = hex;
  iface->hidSyspath = Take(
      umockdev_testbed_add_device(testbed_, "hid", hidName.c_str(), parent, nullptr, "HID_ID",
                                  hidId.c_str(), "HID_NAME", "Duet test interface", "HID_UNIQ",
                                  config.uniq.c_str(), "HID_PHYS", "usb-duet/input0", nullptr));
  umockdev_testbed_set_attribute_binary(testbed_, iface->hidSyspath.c_str(), "report_descriptor",
                                        const_cast<guint8*>(config.descriptor.data()),
                                        static_cast<gssize>(config.descriptor.size()));

  // The node must exist before the hidraw device is added: adding it already announces it.
  iface->node = "/dev/hidraw" + number;
  const std::string file = RootDir() + iface->node;
  ::mkdir((RootDir() + "/dev").c_str(), 0755);
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);

  // The handler is attached before the hidraw device is added, so an ioctl issued in reaction to
  // the "add" event is already answered.
  if (config.answerIoctls) AttachHandler(*iface);

  const std::string dev = "240:" + number;
  iface->hidrawSyspath = Take(umockdev_testbed_add_device(
      testbed_, "hidraw", ("hidraw" + number).c_str(), iface->hidSyspath.c_str(), "dev",
      dev.c_str(), nullptr, "DEVNAME", iface->node.c_str(), "MAJOR", "240", "MINOR", number.c_str(),
      nullptr));
  interfaces_.push_back(std::move(iface));
  // The index into interfaces_, which Node, Unplug and the other accessors take.
  return static_cast<int>(interfaces_.size()) - 1;
}

std::string TestBed::Node(int index) const {
  return interfaces_.at(index)->node;
}

std::string TestBed::DevPath(int index) const {
  const std::string& syspath = interfaces_.at(index)->hidrawSyspath;
  // Drops the leading "/sys", e.g. "/sys/devices/x" becomes "/devices/x".
  return syspath.starts_with("/sys/") ? syspath.substr(4) : syspath;
}

// Does nothing for an interface without a model.
void TestBed::WithModel(int index, const std::function<void(ReceiverModel&)>& f) {
  Interface& iface = *interfaces_.at(index);
  std::lock_guard<std::mutex> guard(iface.lock);
  if (iface.model) f(*iface.model);
}

// Marks the interface gone under its lock before any event, so ioctls racing the removal already
// see ENODEV; a second call returns early.
void TestBed::Unplug(int index) {
  Interface& iface = *interfaces_.at(index);
  {
    std::lock_guard<std::mutex> guard(iface.lock);
    if (!iface.plugged) return;
    iface.plugged = false;
    if (iface.model) iface.model->SetUnplugged(true);
  }
  iface.unplugged.notify_all();
  // Held from the first event to the last removal: a process that opens nodes under the
  // shared lock and does so on the remove event waits, then finds the node gone.
  const int removal =
      ::open((RootDir() + kTestBedRemovalLock).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  // The exclusive flock spans both remove events and all removals and is released by close; if the
  // lock file cannot be opened the removal proceeds unlocked.
  if (removal >= 0) ::flock(removal, LOCK_EX);
  umockdev_testbed_uevent(testbed_, iface.hidrawSyspath.c_str(), "remove");
  umockdev_testbed_uevent(testbed_, iface.hidSyspath.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, iface.hidrawSyspath.c_str());
  umockdev_testbed_remove_device(testbed_, iface.hidSyspath.c_str());
  if (!iface.usbSyspath.empty()) umockdev_testbed_remove_device(testbed_, iface.usbSyspath.c_str());
  if (removal >= 0) ::close(removal);
}

// Waits already in progress keep the time they read when they started.
void TestBed::SetHangTime(int milliseconds) {
  hangMs_ = milliseconds;
  for (auto& iface : interfaces_) {
    std::lock_guard<std::mutex> guard(iface->lock);
    iface->hangMs = milliseconds;
  }
}

// Returns a copy taken under the lock, consistent with the ioctl thread's counting.
TestBed::NodeCalls TestBed::Calls(int index) const {
  Interface& iface = *interfaces_.at(index);
  std::lock_guard<std::mutex> guard(iface.lock);
  return iface.calls;
}

bool TestBed::Plugged(int index) const {
  Interface& iface = *interfaces_.at(index);
  std::lock_guard<std::mutex> guard(iface.lock);
  return iface.plugged;
}

bool TestBed::ChmodNode(int index, unsigned mode) {
  return ::chmod((RootDir() + interfaces_.at(index)->node).c_str(), mode) == 0;
}

bool TestBed::OpenToOtherUsers() {
  const std::string root = RootDir();
  bool ok = ::chmod(root.c_str(), 0755) == 0;
  if (GDir* sockets = g_dir_open((root + "/ioctl").c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(sockets)) {
      // The chmod is evaluated before `ok`, so every socket is still opened up after one fails;
      // any failure makes the result false.
      ok = ::chmod((root + "/ioctl/" + name).c_str(), 0777) == 0 && ok;
    }
    g_dir_close(sockets);
  }
  return ok;
}

std::string TestBed::RootDir() const {
  // Returns a fresh copy of umockdev's root path on each call.
  return Take(umockdev_testbed_get_root_dir(testbed_));
}
