// kernel_figures NODE [ROUNDS]: one GetPairStatus exchange on a receiver node through the
// program's HID layer, which keeps the node open, made here and handed to the receiver's
// channel (its worker thread) as every front end hands it, against the same system calls
// made bare on a node kept open (HIDIOCSFEATURE, HIDIOCGFEATURE), in alternating batches;
// and, with no node held open anywhere, the exchange as a node opened for each transfer
// costs it (open, SET, close, open, GET, close). All reach the receiver through the
// kernel's hid core and its bus (uhid, or usbhid's control transfers on dummy_hcd): the
// ratio is what our layer adds, the opened node what keeping it open saves. A slow bus gets
// fewer rounds: the batches stop after about 15 s. Prints figures; fails only when an
// exchange fails.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HidPlatform.h"
#include "Hid_par2402.h"
#include "HidrawPlatform.h"
#include "ReceiverChannel.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Exchange(int fd) {
  uint8_t frame[kReceiverFrameLength] = {3, 29, 29, 0};
  if (::ioctl(fd, HIDIOCSFEATURE(sizeof frame), frame) != sizeof frame) return false;
  frame[0] = 3;
  return ::ioctl(fd, HIDIOCGFEATURE(sizeof frame), frame) == sizeof frame && frame[1] == 29;
}

bool OpenedExchange(const char* node) {
  uint8_t frame[kReceiverFrameLength] = {3, 29, 29, 0};
  int fd = ::open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool sent = ::ioctl(fd, HIDIOCSFEATURE(sizeof frame), frame) == sizeof frame;
  ::close(fd);
  if (!sent) return false;
  fd = ::open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  frame[0] = 3;
  const bool read = ::ioctl(fd, HIDIOCGFEATURE(sizeof frame), frame) == sizeof frame;
  ::close(fd);
  return read && frame[1] == 29;
}

// "uhid" or "usbhid": the driver below the node's hid device, as sysfs places it.
std::string BusOf(const char* node) {
  std::error_code ec;
  const std::string name = std::filesystem::path(node).filename().string();
  const std::string device =
      std::filesystem::canonical("/sys/class/hidraw/" + name + "/device", ec).string();
  return device.find("/misc/uhid/") != std::string::npos ? "uhid" : "usbhid";
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: kernel_figures NODE [ROUNDS]\n");
    return 2;
  }
  const char* node = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  constexpr int kBatch = 10;
  constexpr int kMinimumBatches = 3;
  const auto budget = std::chrono::seconds(15);
  const QString path = QString::fromLocal8Bit(node);

  // Microseconds per exchange of one batch of `exchange`; negative when one failed.
  auto batch = [](const auto& exchange) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!exchange()) return -1.0;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBatch;
  };
  auto pairStatus = [&] {
    uint8_t status = 0;
    return GetPairStatus(path, &status);
  };
  std::vector<double> ours, channeled, bare, opened;
  const auto started = Clock::now();
  for (int round = 0; round < rounds; round += kBatch) {
    if (static_cast<int>(ours.size()) >= kMinimumBatches && Clock::now() - started > budget) break;
    {
      // A platform of its own each round, gone before the opened batch: the first open of a
      // node costs more than later ones (usbhid starts its input then), and a node held open
      // would spare the opened batch that. The three batches compared meet the node alike,
      // held open by the platform and by the bare descriptor.
      auto platform = std::make_unique<HidrawPlatform>();
      SetHidPlatform(platform.get());
      ReceiverChannel channel(path, ReceiverFamily::Current);
      const auto throughChannel = [&] { return channel.Call(pairStatus); };
      const int fd = ::open(node, O_RDWR | O_CLOEXEC);
      const bool warm = fd >= 0 && pairStatus() && throughChannel() && Exchange(fd);
      // Each takes its turn first: what follows an open (usbhid's input starting) weighs on
      // the first batches of a round.
      const int first = static_cast<int>(ours.size()) % 3;
      for (int turn = 0; turn < 3; ++turn) {
        switch ((first + turn) % 3) {
          case 0:
            ours.push_back(warm ? batch(pairStatus) : -1.0);
            break;
          case 1:
            channeled.push_back(warm ? batch(throughChannel) : -1.0);
            break;
          default:
            bare.push_back(warm ? batch([&] { return Exchange(fd); }) : -1.0);
        }
      }
      if (fd >= 0) ::close(fd);
      SetHidPlatform(nullptr);
    }
    opened.push_back(batch([&] { return OpenedExchange(node); }));
    if (ours.back() < 0 || channeled.back() < 0 || bare.back() < 0 || opened.back() < 0) {
      std::fprintf(stderr, "kernel_figures: an exchange failed on %s\n", node);
      return 1;
    }
  }
  const double oursUs = Median(ours), bareUs = Median(bare), openedUs = Median(opened);
  const double channelUs = Median(channeled);
  std::printf(
      "figure: GetPairStatus through hidraw and %s %.0f us, the same system calls bare on the "
      "open node %.0f us, ratio %.2f; opening the node for each transfer %.0f us (median of %d "
      "batches of %d)\n",
      BusOf(node).c_str(), oursUs, bareUs, oursUs / bareUs, openedUs, static_cast<int>(ours.size()),
      kBatch);
  std::printf(
      "figure: GetPairStatus through the receiver's channel on %s %.0f us, ratio %.2f to the "
      "bare system calls (goal <= 1.1)\n",
      BusOf(node).c_str(), channelUs, channelUs / bareUs);
  return 0;
}
