/*
 * Presents ReceiverModel to the kernel as a HID device, on uhid or as a USB gadget, chosen once in
 * the constructor. Plug creates the device and serves its requests in WaitForNode until the hidraw
 * node with this plug's uniq string appears; afterwards Serve answers each pending request through
 * the callbacks Handler builds, which forward feature reports to the model. Command turns text
 * lines into plug, unplug, pairing and fault changes. Every public entry takes the recursive
 * mutex, so Command can call Plug, Unplug and Plugged while it already holds the lock.
 */
#include "VirtualReceiver.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "UhidDevice.h"
#include "UsbGadgetDevice.h"

namespace {

// Reported as the device version in the identity handed to the kernel.
constexpr uint32_t kVersion = 0x0100;
// hid-generic binds in a few milliseconds (a USB device is enumerated first); a loaded
// machine (or a VM without acceleration) may take far longer.
constexpr int kNodeTimeoutMs = 10000;

// Steady clock, so the model's timings ignore changes to the wall clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* StateName(int state) {
  switch (state) {
    case ReceiverModel::kPairing:
      return "pairing";
    case ReceiverModel::kPaired:
      return "paired";
    default:
      return "idle";
  }
}

}  // namespace

VirtualReceiver::VirtualReceiver(uint16_t usagePage, std::vector<uint8_t> descriptor, Bus bus)
    : usagePage_(usagePage),
      descriptor_(std::move(descriptor)),
      bus_(bus),
      model_(std::make_unique<ReceiverModel>(ReceiverModel::FamilyOfPage(usagePage))) {
  // The device kind is fixed for the receiver's lifetime; unplug and plug reuse it.
  if (bus == Bus::Usb) {
    device_ = std::make_unique<UsbGadgetDevice>();
  } else {
    device_ = std::make_unique<UhidDevice>();
  }
  model_->UseClock(NowMs);
}

// Unplug destroys the device and resets the model before the device is finally closed.
VirtualReceiver::~VirtualReceiver() {
  Unplug();
  device_->Close();
  if (frames_) std::fclose(frames_);
}

bool VirtualReceiver::Plugged() const {
  std::lock_guard lock(mutex_);
  return device_->Created();
}

std::string VirtualReceiver::Node() const {
  std::lock_guard lock(mutex_);
  return node_;
}

int VirtualReceiver::Fd() const {
  std::lock_guard lock(mutex_);
  return device_->Fd();
}

// On an open failure the earlier log file, if any, stays in use.
bool VirtualReceiver::LogFramesTo(const std::string& file, bool replies, std::string* error) {
  std::lock_guard lock(mutex_);
  std::FILE* out = std::fopen(file.c_str(), "a");
  if (!out) {
    *error = "cannot write " + file + ": " + std::strerror(errno);
    return false;
  }
  if (frames_) std::fclose(frames_);
  frames_ = out;
  logReplies_ = replies;
  return true;
}

void VirtualReceiver::LogFrame(char direction, const uint8_t* data, size_t size) {
  // Frames from the program ('>') are logged whenever a file is set; replies ('<') only when asked
  // for.
  if (!frames_ || (direction == '<' && !logReplies_)) return;
  if (direction == '<') std::fputs("< ", frames_);
  for (size_t i = 0; i < size; ++i) std::fprintf(frames_, i ? " %02x" : "%02x", data[i]);
  std::fputc('\n', frames_);
  std::fflush(frames_);
}

// A second Plug while plugged succeeds without creating anything.
bool VirtualReceiver::Plug(std::string* error) {
  std::lock_guard lock(mutex_);
  if (device_->Created()) return true;
  KernelHidDevice::Identity identity;
  identity.name = "Duet virtual receiver";
  // Unique per process and plug, so the node found is this receiver's and not an earlier
  // one's that the kernel has not removed yet.
  identity.uniq =
      "duet-virtual-" + std::to_string(::getpid()) + "-" + std::to_string(++generation_);
  identity.vendor = DUET_RECEIVER_VENDOR_ID;
  identity.product = ReceiverModel::ProductIdOfPage(usagePage_);
  identity.version = kVersion;
  identity.descriptor = descriptor_;
  if (!device_->Create(identity, error)) return false;
  std::string served;
  node_ = WaitForNode(identity.uniq, &served);
  // The failed device is destroyed, so a later Plug starts over with a new uniq.
  if (node_.empty()) {
    device_->Destroy();
    // A device that could not be served says why; otherwise no driver made the node.
    *error = !served.empty() ? served
             : bus_ == Bus::Usb
                 ? "the kernel made no hidraw node for the USB device: the modules usbhid and "
                   "hid-generic must be loaded and the kernel built with hidraw "
                   "(CONFIG_HIDRAW); the kernel log (dmesg) says what the USB host made of it"
                 : "the kernel made no hidraw node for the device: the module hid-generic must "
                   "be loaded and the kernel built with hidraw (CONFIG_HIDRAW)";
    return false;
  }
  return true;
}

// The node comes once a driver has bound the device, and on USB only after usbhid has
// had its answers (SET_IDLE, the report descriptor), so the device is served meanwhile.
std::string VirtualReceiver::WaitForNode(const std::string& uniq, std::string* error) {
  // Polls in 10 ms steps and looks for the node before each step, so a node that already exists is
  // returned before any request is served.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kNodeTimeoutMs);
  const ReportHandler handler = Handler();
  do {
    std::string node = KernelHidDevice::FindNode(uniq);
    if (!node.empty()) return node;
    pollfd request{device_->Fd(), POLLIN, 0};
    // A failing HandleEvent ends the wait early, leaving its message in `error` for Plug to
    // report.
    if (::poll(&request, 1, 10) > 0 && !device_->HandleEvent(handler, error)) break;
  } while (std::chrono::steady_clock::now() < deadline);
  return std::string();
}

// Calling Unplug while unplugged changes nothing, the model included.
void VirtualReceiver::Unplug() {
  std::lock_guard lock(mutex_);
  if (!device_->Created()) return;
  device_->Destroy();
  node_.clear();
  // Storage survives; the radio's pairing state and pending reply do not.
  model_ = model_->PoweredUpAgain();
  model_->UseClock(NowMs);
}

bool VirtualReceiver::Serve(std::string* error) {
  std::lock_guard lock(mutex_);
  return device_->HandleEvent(Handler(), error);
}

ReportHandler VirtualReceiver::Handler() {
  ReportHandler handler;
  // Only feature reports reach the model; the received-frame record is cleared after every
  // SetFeature.
  handler.setReport = [this](uint8_t, ReportType type, const uint8_t* data, size_t size) -> int {
    if (type != ReportType::Feature) return EIO;
    LogFrame('>', data, size);
    const bool taken = model_->SetFeature(data, size);
    model_->ClearReceivedFrames();
    // A rejected frame while the model hangs leaves the request unanswered, so the kernel times
    // out instead of seeing an error.
    if (!taken && model_->HangsNow()) return ReportHandler::kNoAnswer;
    return taken ? 0 : EIO;
  };
  handler.getReport = [this](uint8_t number, ReportType type, uint8_t* data,
                             size_t capacity) -> int {
    if (type != ReportType::Feature) return -EIO;
    // The reply is at most one receiver frame even when the kernel offers more room, and starts
    // zeroed with the report ID in its first byte.
    const size_t length = std::min(capacity, kReceiverFrameLength);
    std::memset(data, 0, length);
    data[0] = number;
    const int answered = model_->AnswerFeature(data, length);
    if (answered < 0 && model_->HangsNow()) return ReportHandler::kNoAnswer;
    if (answered < 0) return -EIO;
    LogFrame('<', data, static_cast<size_t>(answered));
    return answered;
  };
  return handler;
}

std::string VirtualReceiver::Command(const std::string& line, bool* quit) {
  std::lock_guard lock(mutex_);
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb.empty()) return std::string();
  // A device kind word pairs only while plugged and while the model has that kind's pairing open.
  if (DeviceKind kind; ParseDeviceKind(verb, &kind)) {
    if (!Plugged()) return verb + " not paired: the receiver is unplugged";
    if (model_->BringIntoRange(kind)) return "paired " + verb;
    return verb + " not paired: its pairing is not open";
  }
  if (verb == "unplug") {
    Unplug();
    return "unplugged";
  }
  if (verb == "plug") {
    std::string error;
    if (!Plug(&error)) return "error: " + error;
    return "plugged " + node_;
  }
  if (verb == "fault") {
    std::string commandText, faultText;
    int times = -1;
    words >> commandText >> faultText;
    // A missing or non-numeric count means -1, which is passed on to InjectFault.
    if (!(words >> times)) times = -1;
    char* end = nullptr;
    const long command = std::strtol(commandText.c_str(), &end, 10);
    // The whole word must be a decimal number from 0 to 255: "7x" or "" are refused.
    if (commandText.empty() || *end != '\0' || command < 0 || command > 255) {
      return "error: fault needs a command code 0..255";
    }
    ReceiverFault fault = ReceiverFault::None;
    if (!ParseReceiverFault(faultText, &fault)) {
      return std::string("error: the fault is ") + ReceiverFaultNames();
    }
    const bool failsTransfer = fault == ReceiverFault::NoAnswer || fault == ReceiverFault::Hang;
    // Checked before InjectFault, so a refused fault leaves the model's faults as they were.
    if (bus_ == Bus::Usb && failsTransfer &&
        !ReceiverModel::HasReply(static_cast<uint8_t>(command))) {
      return "error: on USB a command without a reply cannot fail or hang: dummy_hcd ends "
             "its control transfer once the frame is in, before the receiver has read "
             "it; fault a command with a reply (7, 26, 29) instead";
    }
    model_->InjectFault(static_cast<uint8_t>(command), fault, times);
    return "fault " + commandText + ' ' + faultText;
  }
  if (verb == "clear-faults") {
    model_->ClearFaults();
    return "faults cleared";
  }
  if (verb == "status") {
    std::string text = Plugged() ? "plugged " + node_ : std::string("unplugged");
    for (const DeviceKind kind : kDeviceKinds) {
      text += std::string(" ") + DeviceKindName(kind) + ' ' + StateName(model_->PairState(kind));
    }
    return text;
  }
  // `quit` may be null; the answer is the same either way.
  if (verb == "quit") {
    if (quit) *quit = true;
    return "bye";
  }
  return "error: unknown command \"" + verb +
         "\" (mouse, keyboard, unplug, plug, fault, clear-faults, status, quit)";
}
