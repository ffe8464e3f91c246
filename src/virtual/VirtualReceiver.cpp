#include "VirtualReceiver.h"

#include <linux/uhid.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

namespace {

constexpr uint32_t kVersion = 0x0100;
// hid-generic binds in a few milliseconds; a loaded machine (or a VM without
// acceleration) may take far longer.
constexpr int kNodeTimeoutMs = 10000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct FaultName {
  const char* name;
  ReceiverFault fault;
};
constexpr FaultName kFaults[] = {
    {"no-answer", ReceiverFault::NoAnswer},
    {"wrong-command", ReceiverFault::WrongCommand},
    {"wrong-byte2", ReceiverFault::WrongByte2},
    {"short-reply", ReceiverFault::ShortReply},
    {"hang", ReceiverFault::Hang},
};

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

VirtualReceiver::VirtualReceiver(uint16_t usagePage, std::vector<uint8_t> descriptor)
    : usagePage_(usagePage),
      descriptor_(std::move(descriptor)),
      model_(std::make_unique<ReceiverModel>(ReceiverModel::FamilyOfPage(usagePage))) {
  model_->UseClock(NowMs);
}

VirtualReceiver::~VirtualReceiver() {
  Unplug();
  device_.Close();
  if (frames_) std::fclose(frames_);
}

bool VirtualReceiver::Plugged() const {
  std::lock_guard lock(mutex_);
  return device_.Created();
}

std::string VirtualReceiver::Node() const {
  std::lock_guard lock(mutex_);
  return node_;
}

int VirtualReceiver::Fd() const {
  std::lock_guard lock(mutex_);
  return device_.Fd();
}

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
  if (!frames_ || (direction == '<' && !logReplies_)) return;
  if (direction == '<') std::fputs("< ", frames_);
  for (size_t i = 0; i < size; ++i) std::fprintf(frames_, i ? " %02x" : "%02x", data[i]);
  std::fputc('\n', frames_);
  std::fflush(frames_);
}

bool VirtualReceiver::Plug(std::string* error) {
  std::lock_guard lock(mutex_);
  if (device_.Created()) return true;
  if (!device_.IsOpen() && !device_.Open(error)) return false;
  UhidDevice::Identity identity;
  identity.name = "Duet virtual receiver";
  // Unique per process and plug, so the node found is this receiver's and not an earlier
  // one's that the kernel has not removed yet.
  identity.uniq =
      "duet-virtual-" + std::to_string(::getpid()) + "-" + std::to_string(++generation_);
  identity.vendor = DUET_RECEIVER_VENDOR_ID;
  identity.product = ReceiverModel::ProductIdOfPage(usagePage_);
  identity.version = kVersion;
  identity.descriptor = descriptor_;
  if (!device_.Create(identity, error)) return false;
  // The node comes once hid-generic has bound the device; until then nothing could
  // reach the receiver anyway.
  node_ = UhidDevice::WaitForNode(identity.uniq, kNodeTimeoutMs);
  if (node_.empty()) {
    device_.Destroy();
    *error =
        "the kernel made no hidraw node for the device: the module hid-generic must be loaded "
        "and the kernel built with hidraw (CONFIG_HIDRAW)";
    return false;
  }
  return true;
}

void VirtualReceiver::Unplug() {
  std::lock_guard lock(mutex_);
  if (!device_.Created()) return;
  device_.Destroy();
  node_.clear();
  // Storage survives; the radio's pairing state and pending reply do not.
  model_ = model_->PoweredUpAgain();
  model_->UseClock(NowMs);
}

bool VirtualReceiver::Serve(std::string* error) {
  std::lock_guard lock(mutex_);
  UhidDevice::Handler handler;
  handler.setReport = [this](uint8_t, uint8_t type, const uint8_t* data, size_t size) -> int {
    if (type != UHID_FEATURE_REPORT) return EIO;
    LogFrame('>', data, size);
    const bool taken = model_->SetFeature(data, size);
    model_->ClearReceivedFrames();
    if (!taken && model_->HangsNow()) return UhidDevice::kNoAnswer;
    return taken ? 0 : EIO;
  };
  handler.getReport = [this](uint8_t number, uint8_t type, uint8_t* data, size_t capacity) -> int {
    if (type != UHID_FEATURE_REPORT) return -EIO;
    const size_t length = std::min(capacity, ReceiverModel::kFrameLength);
    std::memset(data, 0, length);
    data[0] = number;
    const int answered = model_->AnswerFeature(data, length);
    if (answered < 0 && model_->HangsNow()) return UhidDevice::kNoAnswer;
    if (answered < 0) return -EIO;
    LogFrame('<', data, static_cast<size_t>(answered));
    return answered;
  };
  return device_.HandleEvent(handler, error);
}

std::string VirtualReceiver::Command(const std::string& line, bool* quit) {
  std::lock_guard lock(mutex_);
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb.empty()) return std::string();
  if (verb == "mouse" || verb == "keyboard") {
    const int kind = verb == "mouse" ? ReceiverModel::kMouse : ReceiverModel::kKeyboard;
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
    if (!(words >> times)) times = -1;
    char* end = nullptr;
    const long command = std::strtol(commandText.c_str(), &end, 10);
    if (commandText.empty() || *end != '\0' || command < 0 || command > 255) {
      return "error: fault needs a command code 0..255";
    }
    for (const FaultName& fault : kFaults) {
      if (faultText == fault.name) {
        model_->InjectFault(static_cast<uint8_t>(command), fault.fault, times);
        std::string done = "fault ";
        done += commandText;
        done += ' ';
        done += faultText;
        return done;
      }
    }
    return "error: the fault is no-answer, wrong-command, wrong-byte2, short-reply or hang";
  }
  if (verb == "clear-faults") {
    model_->ClearFaults();
    return "faults cleared";
  }
  if (verb == "status") {
    std::string text = Plugged() ? "plugged " + node_ : std::string("unplugged");
    text += std::string(" mouse ") + StateName(model_->PairState(ReceiverModel::kMouse)) +
            " keyboard " + StateName(model_->PairState(ReceiverModel::kKeyboard));
    return text;
  }
  if (verb == "quit") {
    if (quit) *quit = true;
    return "bye";
  }
  return "error: unknown command \"" + verb +
         "\" (mouse, keyboard, unplug, plug, fault, clear-faults, status, quit)";
}
