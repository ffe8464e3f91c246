// kernel_figures NODE [ROUNDS]: one GetPairStatus exchange on a receiver node, through
// the program's HID layer, against the same system calls made bare (open, HIDIOCSFEATURE,
// close, open, HIDIOCGFEATURE, close), in alternating batches of one run. Both reach the
// receiver through the kernel's hid core and uhid; the ratio is what our layer adds.
// Prints figures; fails only when an exchange fails.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "HidPlatform.h"
#include "Hid_par2402.h"
#include "HidrawPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

bool BareExchange(const char* node) {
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
  HidrawPlatform platform;
  SetHidPlatform(&platform);
  const QString path = QString::fromLocal8Bit(node);

  std::vector<double> ours, bare;
  for (int round = 0; round < rounds; round += kBatch) {
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      uint8_t status = 0;
      if (!GetPairStatus(path, &status)) {
        std::fprintf(stderr, "kernel_figures: GetPairStatus failed on %s\n", node);
        return 1;
      }
    }
    ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                   kBatch);
    start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!BareExchange(node)) {
        std::fprintf(stderr, "kernel_figures: the bare exchange failed on %s\n", node);
        return 1;
      }
    }
    bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                   kBatch);
  }
  const double oursUs = Median(ours), bareUs = Median(bare);
  std::printf(
      "figure: GetPairStatus through hidraw and uhid %.0f us, the same system calls bare "
      "%.0f us, ratio %.2f (median of %d batches of %d)\n",
      oursUs, bareUs, oursUs / bareUs, static_cast<int>(ours.size()), kBatch);
  SetHidPlatform(nullptr);
  return 0;
}
