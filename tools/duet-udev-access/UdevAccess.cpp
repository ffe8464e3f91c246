#include "UdevAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "ReceiverInterface.h"

namespace udev_access {
namespace {

// Longer devpaths than this are no path the kernel makes (PATH_MAX with "/sys" before it).
constexpr size_t kMaxDevpathBytes = 4000;

bool IsHidrawName(std::string_view name) {
  constexpr std::string_view kPrefix = "hidraw";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  for (const char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Closes a descriptor on every path out of a scope.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string HidDeviceFolder(std::string_view devpath) {
  constexpr std::string_view kDevices = "/devices/";
  if (!devpath.starts_with(kDevices) || devpath.size() > kMaxDevpathBytes) return {};
  // Every component after the leading slash: none empty, none "." or "..".
  std::string_view rest = devpath.substr(1);
  std::string_view last, beforeLast;
  size_t count = 0;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (component.empty() || component == "." || component == "..") return {};
    beforeLast = last;
    last = component;
    ++count;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!IsHidrawName(last)) return {};
  size_t keep = devpath.size() - last.size() - 1;
  --count;
  if (beforeLast == "hidraw") {
    keep -= beforeLast.size() + 1;
    --count;
  }
  // "devices" and at least the hid device itself.
  if (count < 2) return {};
  return "/sys" + std::string(devpath.substr(0, keep));
}

bool ReadAttribute(const std::string& path, size_t limit, std::string& contents) {
  // O_NONBLOCK: sysfs attributes never block, and nothing else is read here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  FdCloser closer(fd);
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  contents.clear();
  char chunk[4096];
  while (contents.size() <= limit) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    contents.append(chunk, static_cast<size_t>(n));
  }
  return false;
}

bool IsReceiverNode(std::string_view devpath) {
  const std::string folder = HidDeviceFolder(devpath);
  if (folder.empty()) return false;
  std::string uevent, descriptor;
  if (!ReadAttribute(folder + "/uevent", kMaxUeventBytes, uevent) ||
      !ReadAttribute(folder + "/report_descriptor", kMaxDescriptorBytes, descriptor)) {
    return false;
  }
  return IsReceiverHidDevice(uevent, reinterpret_cast<const uint8_t*>(descriptor.data()),
                             descriptor.size());
}

}  // namespace udev_access
