#include "HidrawPlatform.h"

#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "HidId.h"
#include "ReportDescriptor.h"

namespace {

// A sysfs or uevent value without the spaces and line end around it; empty for none.
std::string_view TrimmedView(const char* value) {
  std::string_view text = value ? value : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

QString TrimmedText(const char* value) {
  const std::string_view text = TrimmedView(value);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Closes a descriptor on every path out of a scope.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

struct UdevDeviceUnref {
  void operator()(udev_device* device) const { udev_device_unref(device); }
};
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeviceUnref>;

// Where the kernel puts hidraw nodes, named after their sysfs entries.
constexpr std::string_view kDevFolder = "/dev/";
constexpr std::string_view kNodePrefix = "/dev/hidraw";

// The report every receiver frame travels in; the identity carries its transfer length.
constexpr uint8_t kReceiverReportId = 3;

// uhid and usbhid give up on a device that does not answer a report request after 5 s;
// usbhid says ETIMEDOUT, uhid only EIO. A failure that took this long was such a wait.
constexpr auto kDeviceTimeLimitSeen = std::chrono::milliseconds(4000);

// A report descriptor is at most this long; the kernel refuses longer ones.
constexpr size_t kMaxDescriptorBytes = HID_MAX_DESCRIPTOR_SIZE;

// Reads a sysfs attribute as bytes. libudev's attribute values end at the first NUL, and a
// report descriptor holds many.
bool ReadSysfsFile(const std::string& path, std::string& contents) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  FdCloser closer(fd);
  contents.clear();
  char chunk[4096];
  while (contents.size() <= kMaxDescriptorBytes) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    contents.append(chunk, static_cast<size_t>(n));
  }
  return contents.size() <= kMaxDescriptorBytes;
}

}  // namespace

HidrawPlatform::HidrawPlatform() = default;

HidrawPlatform::~HidrawPlatform() {
  notifier_.reset();
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

// Made on first use: a context made before a test bed exists would not see its devices.
udev* HidrawPlatform::Udev() {
  if (!udev_) udev_ = udev_new();
  return udev_;
}

QStringList HidrawPlatform::EnumerateInterfacePaths() {
  QStringList paths;
  udev* context = Udev();
  if (!context) return paths;
  udev_enumerate* enumerate = udev_enumerate_new(context);
  if (!enumerate) return paths;
  if (udev_enumerate_add_match_subsystem(enumerate, "hidraw") >= 0 &&
      udev_enumerate_scan_devices(enumerate) >= 0) {
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      // The kernel names a hidraw node after its device and udev no longer renames
      // nodes, so the path follows from the sysfs path without reading each device.
      const std::string_view syspath = udev_list_entry_get_name(entry);
      const size_t slash = syspath.rfind('/');
      const std::string_view name = syspath.substr(slash == std::string_view::npos ? 0 : slash + 1);
      if (name.starts_with("hidraw")) {
        paths.append(QStringLiteral("/dev/") +
                     QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size())));
      }
    }
  }
  udev_enumerate_unref(enumerate);
  return paths;
}

bool HidrawPlatform::ReadIdentity(const QString& path, HidInterfaceIdentity& identity) {
  return Identify(path, identity, false);
}

bool HidrawPlatform::ReadSearchIdentity(const QString& path, HidInterfaceIdentity& identity) {
  return Identify(path, identity, true);
}

bool HidrawPlatform::Identify(const QString& path, HidInterfaceIdentity& identity, bool forSearch) {
  udev* context = Udev();
  if (!context || path.isEmpty()) return false;
  const QByteArray node = path.toLocal8Bit();
  UdevDevicePtr device;
  const std::string_view name = std::string_view(node.constData(), node.size());
  if (forSearch && name.starts_with(kNodePrefix)) {
    // The search's paths are the enumeration's, made from the sysfs names: back to the
    // sysfs entry by name, without a stat of the node.
    device.reset(udev_device_new_from_subsystem_sysname(context, "hidraw",
                                                        node.constData() + kDevFolder.size()));
  } else {
    // The node's device number leads to its sysfs entry without scanning the subsystem.
    struct stat status;
    if (::stat(node.constData(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    device.reset(udev_device_new_from_devnum(context, 'c', status.st_rdev));
  }
  if (!device) return false;
  const char* subsystem = udev_device_get_subsystem(device.get());
  if (!subsystem || std::string_view(subsystem) != "hidraw") return false;

  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device.get(), "hid", nullptr);
  if (!hid) return false;
  const char* hidId = udev_device_get_property_value(hid, "HID_ID");
  HidInterfaceIdentity read;
  if (!hidId || !ParseHidId(hidId, read.vendorId, read.productId)) return false;

  const char* hidSyspath = udev_device_get_syspath(hid);
  std::string descriptor;
  if (!hidSyspath || !ReadSysfsFile(std::string(hidSyspath) + "/report_descriptor", descriptor)) {
    return false;
  }
  InterfaceCaps caps;
  if (!InterfaceCapsFromReportDescriptor(reinterpret_cast<const uint8_t*>(descriptor.data()),
                                         descriptor.size(), kReceiverReportId, caps)) {
    return false;
  }
  read.usagePage = caps.collections.front().usagePage;
  read.usage = caps.collections.front().usage;
  read.moreCollections.assign(caps.collections.begin() + 1, caps.collections.end());
  read.featureReportLength = caps.featureReportLength;

  if (forSearch) {
    identity = std::move(read);
    return true;
  }
  // The kernel fills HID_UNIQ from the USB serial string where the device gives one; the
  // USB device's own attribute covers the drivers that leave it empty. Both were read with
  // the device records above: no node is opened for them.
  read.serial = TrimmedText(udev_device_get_property_value(hid, "HID_UNIQ"));
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_device");
  if (usb) {
    uint32_t version = 0;
    if (ParseHexField(TrimmedView(udev_device_get_sysattr_value(usb, "bcdDevice")), version) &&
        version <= 0xFFFF) {
      read.versionNumber = static_cast<uint16_t>(version);
    }
    if (read.serial.isEmpty()) {
      read.serial = TrimmedText(udev_device_get_sysattr_value(usb, "serial"));
    }
  }
  identity = std::move(read);
  return true;
}

bool HidrawPlatform::SetFeature(const QString& path, const uint8_t* buffer, size_t bufferSize,
                                TransferTrouble* why) {
  // HIDIOCSFEATURE only reads the buffer; the ioctl interface has no const.
  return Transfer(path, const_cast<uint8_t*>(buffer), bufferSize, false, why);
}

bool HidrawPlatform::GetFeature(const QString& path, uint8_t* buffer, size_t bufferSize,
                                TransferTrouble* why) {
  return Transfer(path, buffer, bufferSize, true, why);
}

// A node kept open for transfers, with what its descriptor says of each report asked for.
struct HidrawPlatform::OpenNode {
  explicit OpenNode(int descriptor) : fd(descriptor) {}
  ~OpenNode() { ::close(fd); }
  OpenNode(const OpenNode&) = delete;
  OpenNode& operator=(const OpenNode&) = delete;

  const int fd;
  std::vector<uint8_t> descriptor;
  // Transfer length by report ID, 0 for a report the interface has no Feature report of;
  // learnt on first use. Only the thread that holds the node's turn touches it.
  std::map<uint8_t, uint16_t> lengths;
  std::mutex turn;
};

std::shared_ptr<HidrawPlatform::OpenNode> HidrawPlatform::Node(const QString& path, bool fresh,
                                                               int* openError) {
  std::lock_guard guard(nodesMutex_);
  *openError = 0;
  if (!fresh) {
    if (const auto it = nodes_.find(path); it != nodes_.end()) return it->second;
  }
  nodes_.erase(path);
  const QByteArray name = path.toLocal8Bit();
  const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *openError = errno;
    return nullptr;
  }
  auto node = std::make_shared<OpenNode>(fd);
  // The open node's own descriptor gives the lengths in two ioctls, without sysfs.
  int descriptorSize = 0;
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) < 0 || descriptorSize <= 0 ||
      static_cast<size_t>(descriptorSize) > kMaxDescriptorBytes) {
    return nullptr;
  }
  hidraw_report_descriptor descriptor{};
  descriptor.size = static_cast<uint32_t>(descriptorSize);
  if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return nullptr;
  node->descriptor.assign(descriptor.value, descriptor.value + descriptor.size);
  nodes_.emplace(path, node);
  return node;
}

void HidrawPlatform::ForgetNode(const QString& path) {
  std::lock_guard guard(nodesMutex_);
  nodes_.erase(path);
}

bool HidrawPlatform::Transfer(const QString& path, uint8_t* buffer, size_t bufferSize, bool get,
                              TransferTrouble* why) {
  const auto failed = [why](bool timedOut, int openError) {
    NoteTrouble(why, {true, timedOut, openError});
    return false;
  };
  if (!buffer || bufferSize == 0) return failed(false, 0);
  // A node kept open may belong to a receiver that has gone since, its number perhaps taken
  // by another device: such a descriptor fails with ENODEV, and the path is opened afresh once.
  for (const bool fresh : {false, true}) {
    int openError = 0;
    const std::shared_ptr<OpenNode> node = Node(path, fresh, &openError);
    if (!node) return failed(false, openError);
    std::lock_guard turn(node->turn);
    // The report in buffer[0] travels with its own length. The largest Feature report of the
    // interface would be wrong beside a longer report than 3: the receiver answers 72 bytes,
    // and a transfer asking for more would never be filled.
    auto known = node->lengths.find(buffer[0]);
    if (known == node->lengths.end()) {
      InterfaceCaps caps;
      const bool parsed = InterfaceCapsFromReportDescriptor(
          node->descriptor.data(), node->descriptor.size(), buffer[0], caps);
      known = node->lengths.emplace(buffer[0], parsed ? caps.featureReportLength : 0).first;
    }
    const uint16_t length = known->second;
    if (length == 0 || length > bufferSize) return failed(false, 0);

    const auto started = std::chrono::steady_clock::now();
    const int result = get ? ::ioctl(node->fd, HIDIOCGFEATURE(length), buffer)
                           : ::ioctl(node->fd, HIDIOCSFEATURE(length), buffer);
    if (result >= 0) return !get || result >= static_cast<int>(length) || failed(false, 0);
    const int error = errno;
    if (error == ENODEV && !fresh) {
      ForgetNode(path);
      continue;
    }
    if (error == ENODEV) ForgetNode(path);
    return failed(
        error == ETIMEDOUT || std::chrono::steady_clock::now() - started >= kDeviceTimeLimitSeen,
        0);
  }
  return failed(false, 0);
}

namespace {

class FlockLock final : public HidInterfaceLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }
  FlockLock(const FlockLock&) = delete;
  FlockLock& operator=(const FlockLock&) = delete;

 private:
  int fd_;
};

}  // namespace

HidLockAttempt HidrawPlatform::TryLockInterface(const QString& path) {
  const QByteArray node = path.toLocal8Bit();
  // Read-only is enough for flock and is what the udev rule grants at the least.
  const int fd = ::open(node.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {std::make_unique<FlockLock>(fd), false};
  const bool busy = errno == EWOULDBLOCK;
  ::close(fd);
  return {nullptr, busy};
}

void HidrawPlatform::RegisterArrivalNotification(QObject* window) {
  if (!window) return;
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [](const QPointer<QObject>& w) { return w.isNull(); }),
                 windows_.end());
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) {
    windows_.emplace_back(window);
  }
  if (monitor_) return;

  udev* context = Udev();
  if (!context) return;
  monitor_ = udev_monitor_new_from_netlink(context, "udev");
  if (!monitor_) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return;
  }
  notifier_ =
      std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                   [this] { ReceiveMonitorEvents(); });
}

void HidrawPlatform::ReceiveMonitorEvents() {
  // The monitor socket does not block: drain everything that is queued.
  while (UdevDevicePtr device{udev_monitor_receive_device(monitor_)}) {
    const char* action = udev_device_get_action(device.get());
    if (!action) continue;
    DeviceChangeEvent::Kind kind;
    if (std::string_view(action) == "add") {
      kind = DeviceChangeEvent::Arrival;
    } else if (std::string_view(action) == "remove") {
      kind = DeviceChangeEvent::RemoveComplete;
    } else {
      continue;
    }
    const char* node = udev_device_get_devnode(device.get());
    const QString path = node ? QString::fromLocal8Bit(node) : QString();
    if (kind == DeviceChangeEvent::RemoveComplete) ForgetNode(path);
    for (const QPointer<QObject>& window : windows_) {
      if (window) QCoreApplication::postEvent(window, new DeviceChangeEvent(kind, path));
    }
  }
}
