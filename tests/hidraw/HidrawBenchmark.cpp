// Side by side on one umockdev test bed of 50 interfaces: our search against hidapi's
// enumeration, and one status exchange, made here and through a receiver's channel (its
// worker thread), against the same system calls made bare.
//
// Prints each figure and the ratios (of medians when run with --benchmark_repetitions);
// asserts nothing about speed. Under umockdev every
// open and ioctl is a round trip to the test bed's thread, so the figures weigh system
// calls far more than a real kernel would.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <hidapi.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Hid_par2402.h"
#include "HidrawPlatform.h"
#include "IO_HID.h"
#include "ReceiverChannel.h"
#include "TestBed.h"

namespace {

constexpr int kInterfaces = 50;

// Collects each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) failed = true;
      if (run.error_occurred) continue;
      // With repetitions the median stands for the benchmark; otherwise its one run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string name = run.run_name.function_name;
      if (median || (run.run_type == Run::RT_Iteration && !medians.count(name))) {
        real[name] = run.GetAdjustedRealTime();
        cpu[name] = run.GetAdjustedCPUTime();
        if (median) medians.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> real;
  std::map<std::string, double> cpu;
  std::set<std::string> medians;
  bool failed = false;
};

void PrintRatio(const RatioReporter& reporter, const std::string& ours, const std::string& peer,
                double goal) {
  const auto a = reporter.real.find(ours);
  const auto b = reporter.real.find(peer);
  if (a == reporter.real.end() || b == reporter.real.end()) return;
  std::printf("%-24s / %-22s = %.2f real, %.2f cpu (goal <= %.1f)\n", ours.c_str(), peer.c_str(),
              a->second / b->second, reporter.cpu.at(ours) / reporter.cpu.at(peer), goal);
}

// The receiver search of the main page.
void FindReceivers(benchmark::State& state) {
  const int32_t usagePages[] = {0xFF01, 0xFF02, 0xFF03, -1};
  for (auto _ : state) {
    QStringList found;
    const int count = FindHidDevicesByLists(&found, nullptr, nullptr, usagePages, nullptr);
    if (count != 1) state.SkipWithError("the search did not find the one receiver");
    benchmark::DoNotOptimize(found);
  }
}

// The two halves of the search, to see where its time goes.
void EnumeratePaths(benchmark::State& state, HidrawPlatform* platform) {
  for (auto _ : state) benchmark::DoNotOptimize(platform->EnumerateInterfacePaths());
}

void ReadEveryIdentity(benchmark::State& state, HidrawPlatform* platform) {
  const QStringList paths = platform->EnumerateInterfacePaths();
  for (auto _ : state) {
    for (const QString& path : paths) {
      HidInterfaceIdentity identity;
      if (!platform->ReadIdentity(path, identity)) state.SkipWithError("identity unreadable");
    }
  }
}

// What the search reads of each interface: no version, the node found by its name.
void ReadEverySearchIdentity(benchmark::State& state, HidrawPlatform* platform) {
  const QStringList paths = platform->EnumerateInterfacePaths();
  for (auto _ : state) {
    for (const QString& path : paths) {
      HidInterfaceIdentity identity;
      if (!platform->ReadSearchIdentity(path, identity)) state.SkipWithError("unreadable");
    }
  }
}

void HidapiEnumerate(benchmark::State& state) {
  for (auto _ : state) {
    hid_device_info* devices = hid_enumerate(0, 0);
    int count = 0;
    for (hid_device_info* d = devices; d; d = d->next) ++count;
    hid_free_enumeration(devices);
    if (count != kInterfaces) {
      state.SkipWithError(("hidapi listed " + std::to_string(count)).c_str());
    }
  }
}

void PairStatusExchange(benchmark::State& state, const QString& path) {
  for (auto _ : state) {
    uint8_t status = 0;
    if (!GetPairStatus(path, &status)) state.SkipWithError("GetPairStatus failed");
    benchmark::DoNotOptimize(status);
  }
}

// The same exchange handed to the receiver's channel and waited for, as duetctl makes
// every exchange: what the worker thread adds.
void PairStatusThroughChannel(benchmark::State& state, const QString& path) {
  ReceiverChannel channel(path, ReceiverFamily::Current);
  for (auto _ : state) {
    const bool read = channel.Call([&path] {
      uint8_t status = 0;
      return GetPairStatus(path, &status);
    });
    if (!read) state.SkipWithError("GetPairStatus failed on the channel");
  }
}

// The two feature ioctls on a node kept open, as our platform keeps it: the least an
// exchange can do.
void BareOpenExchange(benchmark::State& state, const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open the node");
    return;
  }
  for (auto _ : state) {
    uint8_t frame[kReceiverFrameLength] = {3, 29, 29, 0};
    const bool sent = ::ioctl(fd, HIDIOCSFEATURE(sizeof frame), frame) >= 0;
    const bool read = sent && ::ioctl(fd, HIDIOCGFEATURE(sizeof frame), frame) >= 0;
    if (!read || frame[1] != 29) state.SkipWithError("bare exchange failed");
  }
  ::close(fd);
}

// The three ways of one status exchange above, in alternating batches: on a machine others
// share, a benchmark run after another meets another load, which the ratio of two runs
// would take for a difference of the code. Prints the medians and their ratios; false when
// an exchange failed.
bool AlternatingExchangeFigures(const QString& path, const std::string& node) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 20;
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ReceiverChannel channel(path, ReceiverFamily::Current);
  const auto ours = [&path] {
    uint8_t status = 0;
    return GetPairStatus(path, &status);
  };
  const auto onChannel = [&] { return channel.Call(ours); };
  const auto bare = [fd] {
    uint8_t frame[kReceiverFrameLength] = {3, 29, 29, 0};
    return ::ioctl(fd, HIDIOCSFEATURE(sizeof frame), frame) >= 0 &&
           ::ioctl(fd, HIDIOCGFEATURE(sizeof frame), frame) >= 0 && frame[1] == 29;
  };
  // Microseconds per exchange of one batch; negative when one failed.
  const auto batch = [](const auto& exchange) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!exchange()) return -1.0;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBatch;
  };
  std::vector<double> direct, channeled, plain;
  const auto started = Clock::now();
  while (direct.size() < 5 ||
         (Clock::now() - started < std::chrono::seconds(3) && direct.size() < 100)) {
    direct.push_back(batch(ours));
    channeled.push_back(batch(onChannel));
    plain.push_back(batch(bare));
    if (direct.back() < 0 || channeled.back() < 0 || plain.back() < 0) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double oursUs = median(direct), channelUs = median(channeled), bareUs = median(plain);
  std::printf(
      "alternating batches of %d (median of %zu): GetPairStatus %.0f us, on its channel %.0f us, "
      "the same ioctls bare on the open node %.0f us; ratios %.2f and %.2f (goal <= 1.1)\n",
      kBatch, direct.size(), oursUs, channelUs, bareUs, oursUs / bareUs, channelUs / bareUs);
  return true;
}

// The least an exchange opening the node for each transfer can do: open, send, close,
// open, read, close.
void BareExchange(benchmark::State& state, const std::string& node) {
  for (auto _ : state) {
    uint8_t frame[kReceiverFrameLength] = {3, 29, 29, 0};
    int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    const bool sent = fd >= 0 && ::ioctl(fd, HIDIOCSFEATURE(sizeof frame), frame) >= 0;
    if (fd >= 0) ::close(fd);
    fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    const bool read = fd >= 0 && ::ioctl(fd, HIDIOCGFEATURE(sizeof frame), frame) >= 0;
    if (fd >= 0) ::close(fd);
    if (!sent || !read || frame[1] != 29) state.SkipWithError("bare exchange failed");
  }
}

// The bare exchange plus the two ioctls per open that learn the feature length: the
// same system calls GetPairStatus makes, without any of our code around them.
void BareExchangeWithLength(benchmark::State& state, const std::string& node) {
  auto learnLength = [](int fd) {
    int size = 0;
    hidraw_report_descriptor descriptor{};
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return false;
    descriptor.size = static_cast<uint32_t>(size);
    return ::ioctl(fd, HIDIOCGRDESC, &descriptor) >= 0;
  };
  for (auto _ : state) {
    uint8_t frame[kReceiverFrameLength] = {3, 29, 29, 0};
    int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    const bool sent =
        fd >= 0 && learnLength(fd) && ::ioctl(fd, HIDIOCSFEATURE(sizeof frame), frame) >= 0;
    if (fd >= 0) ::close(fd);
    fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    const bool read =
        fd >= 0 && learnLength(fd) && ::ioctl(fd, HIDIOCGFEATURE(sizeof frame), frame) >= 0;
    if (fd >= 0) ::close(fd);
    if (!sent || !read || frame[1] != 29) state.SkipWithError("bare exchange failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  TestBed::EnsureMockEnvironment(argv);
  TestBed bed;
  int receiver = -1;
  for (int i = 0; i < kInterfaces; ++i) {
    if (i == kInterfaces / 2) {
      receiver = bed.AddReceiver(0xFF02);
    } else if (i % 2) {
      bed.AddMouse(0x046A, static_cast<uint16_t>(i));
    } else {
      TestBed::InterfaceConfig keyboard;
      keyboard.vendorId = 0x04D9;
      keyboard.productId = static_cast<uint16_t>(i);
      keyboard.descriptor = TestBed::KeyboardDescriptor();
      bed.Add(keyboard);
    }
  }
  HidrawPlatform platform;
  SetHidPlatform(&platform);
  hid_init();

  const QString path = QString::fromStdString(bed.Node(receiver));
  benchmark::RegisterBenchmark("FindHidDevicesByLists", FindReceivers)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("EnumerateInterfacePaths", EnumeratePaths, &platform)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ReadIdentity x50", ReadEveryIdentity, &platform)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ReadSearchIdentity x50", ReadEverySearchIdentity, &platform)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("hid_enumerate", HidapiEnumerate)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("GetPairStatus", PairStatusExchange, path)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("GetPairStatus on channel", PairStatusThroughChannel, path)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BareOpenExchange", BareOpenExchange, bed.Node(receiver))
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BareExchange", BareExchange, bed.Node(receiver))
      ->Unit(benchmark::kMicrosecond);

  benchmark::RegisterBenchmark("BareExchangeWithLength", BareExchangeWithLength, bed.Node(receiver))
      ->Unit(benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio(reporter, "FindHidDevicesByLists", "hid_enumerate", 1.0);
  PrintRatio(reporter, "GetPairStatus", "BareExchange", 1.3);
  PrintRatio(reporter, "GetPairStatus", "BareExchangeWithLength", 1.0);
  PrintRatio(reporter, "GetPairStatus", "BareOpenExchange", 1.1);
  PrintRatio(reporter, "GetPairStatus on channel", "BareOpenExchange", 1.1);
  if (!AlternatingExchangeFigures(path, bed.Node(receiver))) reporter.failed = true;
  benchmark::Shutdown();
  hid_exit();
  SetHidPlatform(nullptr);
  // A benchmark that could not do its work fails the run, so the smoke test notices.
  return reporter.failed ? 1 : 0;
}
