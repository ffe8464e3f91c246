#include "UsbGadgetDevice.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kConfigfs = "/sys/kernel/config";
const std::string kGadgetRoot = kConfigfs + "/usb_gadget";
// Gadgets and function instances of ours are named kNamePrefix, process ID, '.', a number.
const std::string kNamePrefix = "duet-virtual-receiver.";
const std::string kConfig = "/configs/c.1";
const std::string kEnglish = "/strings/0x409";
constexpr char kModprobe[] = "sudo modprobe -a libcomposite usb_f_fs dummy_hcd usbhid";
// usbhid lets go of a disconnected device in milliseconds; a VM without acceleration may
// take far longer.
constexpr int kGoneTimeoutMs = 5000;
// The bus power a receiver asks for, in mA.
constexpr char kMaxPower[] = "100";

std::atomic<int> gadgetsMade{0};

std::string Errno(int code) {
  return std::strerror(code);
}

// Writes `text` whole into a sysfs or configfs attribute; on failure `code` holds errno.
bool WriteText(const std::string& path, const std::string& text, int* code = nullptr) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  bool written = false;
  int failure = errno;
  if (fd >= 0) {
    written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    failure = errno;
    ::close(fd);
  }
  if (code) *code = written ? 0 : failure;
  return written;
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string Hex4(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
  return text;
}

struct Mount {
  std::string source, target, type;
};
std::vector<Mount> Mounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Mount mount;
    if (fields >> mount.source >> mount.target >> mount.type) mounts.push_back(mount);
  }
  return mounts;
}

// FunctionFS brings nothing to look for until its first instance is made: its module is
// either loaded or built into the kernel.
bool FunctionFsPresent() {
  if (fs::exists("/sys/module/usb_f_fs")) return true;
  utsname kernel{};
  if (::uname(&kernel) != 0) return false;
  std::ifstream builtIn(std::string("/lib/modules/") + kernel.release + "/modules.builtin");
  std::string line;
  const std::string wanted = "/usb_f_fs.ko";
  while (std::getline(builtIn, line)) {
    if (line.size() >= wanted.size() &&
        line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0) {
      return true;
    }
  }
  return false;
}

// The device controllers of dummy_hcd, in name order: the ports a gadget of ours can take.
std::vector<std::string> DummyControllers() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/udc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("dummy_udc.", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What keeps a gadget from being made here, for the user; empty when nothing does. Each
// module is looked for by what it brings, so one built into the kernel counts too.
std::string KernelProblem() {
  const bool configfs = fs::exists(kConfigfs);
  if (configfs) {
    const std::vector<Mount> mounts = Mounts();
    const bool mounted = std::any_of(mounts.begin(), mounts.end(), [](const Mount& mount) {
      return mount.type == "configfs" && mount.target == kConfigfs;
    });
    if (!mounted) {
      return "configfs is not mounted on " + kConfigfs +
             ", where USB gadgets are made. Mount it with \"sudo mount -t configfs none " +
             kConfigfs + "\" and try again.";
    }
  }
  std::vector<std::string> missing;
  if (!configfs || !fs::exists(kGadgetRoot)) missing.push_back("libcomposite");
  if (!FunctionFsPresent()) missing.push_back("usb_f_fs");
  if (DummyControllers().empty()) missing.push_back("dummy_hcd");
  if (!fs::exists("/sys/bus/usb/drivers/usbhid")) missing.push_back("usbhid");
  if (missing.empty()) return std::string();
  constexpr size_t kModules = 4;
  std::string names;
  for (size_t i = 0; i < missing.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
  }
  const std::string which = missing.size() == kModules ? "none of them is loaded"
                            : missing.size() == 1      ? names + " is not loaded"
                                                       : names + " are not loaded";
  return "a receiver on USB needs the kernel modules libcomposite, usb_f_fs, dummy_hcd and "
         "usbhid, and " +
         which + ". Load them with \"" + kModprobe + "\" and try again.";
}

// Takes down gadget `name` of ours in the order configfs requires: unbound, its
// FunctionFS unmounted, then the links and folders from the innermost out.
void RemoveGadget(const std::string& name) {
  const std::string dir = kGadgetRoot + "/" + name;
  const std::string function = "ffs." + name;
  if (!ReadLine(dir + "/UDC").empty()) WriteText(dir + "/UDC", "\n");
  for (const Mount& mount : Mounts()) {
    if (mount.type != "functionfs" || mount.source != name) continue;
    if (::umount2(mount.target.c_str(), 0) != 0) ::umount2(mount.target.c_str(), MNT_DETACH);
    ::rmdir(mount.target.c_str());
  }
  ::unlink((dir + kConfig + "/" + function).c_str());
  ::rmdir((dir + kConfig + kEnglish).c_str());
  ::rmdir((dir + kConfig).c_str());
  ::rmdir((dir + "/functions/" + function).c_str());
  ::rmdir((dir + kEnglish).c_str());
  ::rmdir(dir.c_str());
}

// Gadgets of ours whose process has ended: a SIGKILL leaves them unbound in configfs.
void RemoveStaleGadgets() {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(kGadgetRoot, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kNamePrefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + kNamePrefix.size(), nullptr, 10);
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
    RemoveGadget(name);
  }
}

}  // namespace

UsbGadgetDevice::UsbGadgetDevice()
    : name_(kNamePrefix + std::to_string(::getpid()) + "." + std::to_string(++gadgetsMade)),
      gadgetDir_(kGadgetRoot + "/" + name_),
      mountPoint_("/run/" + name_) {}

UsbGadgetDevice::~UsbGadgetDevice() {
  Close();
}

bool UsbGadgetDevice::Build(const Identity& identity, std::string* error) {
  const std::string problem = KernelProblem();
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  RemoveStaleGadgets();
  if (::mkdir(gadgetDir_.c_str(), 0755) != 0) {
    const int code = errno;
    *error = code == EACCES || code == EPERM
                 ? "permission denied on " + kGadgetRoot +
                       ": making a USB gadget needs root. Run as root (sudo)."
                 : "cannot make the gadget " + gadgetDir_ + ": " + Errno(code);
    return false;
  }
  built_ = true;
  auto failed = [&](const std::string& what) {
    *error = what + ": " + Errno(errno);
    return false;
  };
  const size_t space = identity.name.find(' ');
  const std::string manufacturer = identity.name.substr(0, space);
  const std::string product = space == std::string::npos ? "" : identity.name.substr(space + 1);
  const std::pair<std::string, std::string> attributes[] = {
      {"/idVendor", Hex4(identity.vendor)},
      {"/idProduct", Hex4(identity.product)},
      {"/bcdDevice", Hex4(identity.version)},
      {"/bcdUSB", "0x0200"},
      {kEnglish + "/manufacturer", manufacturer},
      {kEnglish + "/product", product},
      {kConfig + kEnglish + "/configuration", "Receiver"},
      {kConfig + "/MaxPower", kMaxPower},
  };
  for (const std::string& dir : {kEnglish, kConfig, kConfig + kEnglish}) {
    if (::mkdir((gadgetDir_ + dir).c_str(), 0755) != 0)
      return failed("cannot make " + gadgetDir_ + dir);
  }
  for (const auto& [file, value] : attributes) {
    if (!WriteText(gadgetDir_ + file, value)) return failed("cannot write " + gadgetDir_ + file);
  }
  const std::string function = gadgetDir_ + "/functions/ffs." + name_;
  if (::mkdir(function.c_str(), 0755) != 0) {
    if (errno == ENOENT || errno == ENODEV) {
      *error =
          "a receiver on USB needs the kernel module usb_f_fs, which would not load. Load "
          "the modules with \"" +
          std::string(kModprobe) + "\" and try again.";
      return false;
    }
    return failed("cannot make the FunctionFS function " + function);
  }
  const std::string link = gadgetDir_ + kConfig + "/ffs." + name_;
  if (::symlink(function.c_str(), link.c_str()) != 0) return failed("cannot link " + link);
  if (::mkdir(mountPoint_.c_str(), 0700) != 0 && errno != EEXIST) {
    return failed("cannot make " + mountPoint_);
  }
  if (::mount(name_.c_str(), mountPoint_.c_str(), "functionfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              nullptr) != 0) {
    return failed("cannot mount FunctionFS on " + mountPoint_);
  }
  const std::string ep0 = mountPoint_ + "/ep0";
  ep0_ = ::open(ep0.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (ep0_ < 0) return failed("cannot open " + ep0);
  eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventFd_ < 0) return failed("cannot make an eventfd");
  const std::vector<uint8_t> descriptors =
      usbhid::FunctionFsDescriptors(identity.descriptor.size(), eventFd_);
  if (::write(ep0_, descriptors.data(), descriptors.size()) < 0) {
    return failed("FunctionFS refused the interface's descriptors");
  }
  const std::vector<uint8_t> strings = usbhid::FunctionFsStrings("Receiver");
  if (::write(ep0_, strings.data(), strings.size()) < 0) {
    return failed("FunctionFS refused the interface's strings");
  }
  identity_ = identity;
  return true;
}

bool UsbGadgetDevice::Bind(std::string* error) {
  std::vector<std::string> controllers = DummyControllers();
  // The port of the last plug first: a receiver plugged again comes back where it was.
  const auto last = std::find(controllers.begin(), controllers.end(), udc_);
  if (last != controllers.end()) std::rotate(controllers.begin(), last, last + 1);
  for (const std::string& controller : controllers) {
    int code = 0;
    if (WriteText(gadgetDir_ + "/UDC", controller, &code)) {
      udc_ = controller;
      return true;
    }
    if (code != EBUSY) {
      *error = "cannot bind the gadget to " + controller + ": " + Errno(code);
      return false;
    }
  }
  *error = "every USB device controller of dummy_hcd is taken (" +
           std::to_string(controllers.size()) +
           "), and each receiver on USB needs one. Load dummy_hcd with more, e.g. \"sudo "
           "modprobe -r dummy_hcd && sudo modprobe dummy_hcd num=4\", and try again.";
  return false;
}

bool UsbGadgetDevice::Create(const Identity& identity, std::string* error) {
  if (bound_) return true;
  const bool sameGadget =
      built_ && identity.name == identity_.name && identity.vendor == identity_.vendor &&
      identity.product == identity_.product && identity.version == identity_.version &&
      identity.descriptor == identity_.descriptor;
  if (built_ && !sameGadget) Close();
  if (!built_ && !Build(identity, error)) {
    Close();
    return false;
  }
  const std::string serial = gadgetDir_ + kEnglish + "/serialnumber";
  int code = 0;
  if (!WriteText(serial, identity.uniq, &code)) {
    *error = "cannot write " + serial + ": " + Errno(code);
    return false;
  }
  identity_.uniq = identity.uniq;
  if (!Bind(error)) return false;
  bound_ = true;
  return true;
}

void UsbGadgetDevice::Destroy() {
  if (!bound_) return;
  WriteText(gadgetDir_ + "/UDC", "\n");
  bound_ = false;
  // The host lets go of the device on its own thread: wait, so that an unplug has happened
  // when it returns, as with uhid.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kGoneTimeoutMs);
  while (!FindNode(identity_.uniq).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void UsbGadgetDevice::Close() {
  Destroy();
  if (ep0_ >= 0) ::close(ep0_);
  if (eventFd_ >= 0) ::close(eventFd_);
  ep0_ = eventFd_ = -1;
  hanging_ = false;
  if (built_) RemoveGadget(name_);
  ::rmdir(mountPoint_.c_str());
  built_ = false;
}

size_t UsbGadgetDevice::DrainEvents() {
  uint64_t count = 0;
  if (eventFd_ < 0 || ::read(eventFd_, &count, sizeof count) != sizeof count) return 0;
  return static_cast<size_t>(count);
}

bool UsbGadgetDevice::HandleEvent(const ReportHandler& handler, std::string* error) {
  const size_t added = DrainEvents();
  if (ep0_ < 0 || (hanging_ && added == 0)) return true;
  for (;;) {
    // One at a time: a SETUP must be answered before ep0 is read for the next event.
    usb_functionfs_event event{};
    const ssize_t got = ::read(ep0_, &event, sizeof event);
    if (got < 0) {
      if (errno == EIDRM) {  // the host gave up on the request left unanswered
        hanging_ = false;
        continue;
      }
      if (errno == EAGAIN || errno == EINTR) return true;
      *error = "reading the gadget's ep0 failed: " + Errno(errno);
      return false;
    }
    if (got != sizeof event) {
      *error = "the gadget's ep0 gave a short event";
      return false;
    }
    if (event.type != FUNCTIONFS_SETUP) continue;
    const usb_ctrlrequest& setup = event.u.setup;
    const usbhid::ControlRequest request{setup.bRequestType, setup.bRequest, le16toh(setup.wValue),
                                         le16toh(setup.wIndex), le16toh(setup.wLength)};
    if (!Answer(request, handler)) {
      hanging_ = true;
      // Only what comes after this request may wake the next read.
      DrainEvents();
      return true;
    }
  }
}

void UsbGadgetDevice::Stall(const usbhid::ControlRequest& request) {
  // FunctionFS stalls a request whose data stage ep0 is moved against: a read for an IN
  // request, a write for an OUT one. The call then fails with EL2HLT, as it should.
  const ssize_t moved =
      (request.requestType & USB_DIR_IN) ? ::read(ep0_, nullptr, 0) : ::write(ep0_, nullptr, 0);
  static_cast<void>(moved);
}

bool UsbGadgetDevice::Answer(const usbhid::ControlRequest& request, const ReportHandler& handler) {
  using usbhid::ControlAction;
  const ControlAction action = usbhid::Classify(request);
  // A write that fails means the host has given up on the request: nothing is owed then.
  auto send = [&](const uint8_t* data, size_t size) {
    const ssize_t sent = ::write(ep0_, data, std::min<size_t>(size, request.length));
    static_cast<void>(sent);
  };
  switch (action.kind) {
    case ControlAction::ReportDescriptor:
      send(identity_.descriptor.data(), identity_.descriptor.size());
      break;
    case ControlAction::ClassDescriptor: {
      const std::vector<uint8_t> hid = usbhid::HidDescriptor(identity_.descriptor.size());
      send(hid.data(), hid.size());
      break;
    }
    case ControlAction::SetIdle: {
      // A zero-length read ends a request without data with its status stage.
      const ssize_t acknowledged = ::read(ep0_, nullptr, 0);
      static_cast<void>(acknowledged);
      break;
    }
    case ControlAction::GetReport: {
      std::vector<uint8_t> data(request.length);
      const int answered =
          handler.getReport
              ? handler.getReport(action.reportNumber, action.reportType, data.data(), data.size())
              : -EIO;
      if (answered == ReportHandler::kNoAnswer) return false;
      if (answered < 0) {
        Stall(request);
      } else {
        send(data.data(), static_cast<size_t>(answered));
      }
      break;
    }
    case ControlAction::SetReport: {
      std::vector<uint8_t> data(request.length);
      const ssize_t got = ::read(ep0_, data.data(), data.size());
      // The transfer is over once its data is in: what the handler says of the report
      // cannot reach the host any more.
      if (got >= 0 && handler.setReport) {
        handler.setReport(action.reportNumber, action.reportType, data.data(),
                          static_cast<size_t>(got));
      }
      break;
    }
    case ControlAction::Stall:
      Stall(request);
      break;
  }
  return true;
}
