// duet-testbed-run: runs a command beside simulated receivers on a umockdev test bed.
//
// The command is an unmodified binary of ours: it inherits the preload and finds the
// receivers on /dev/hidrawN through the real hidraw code. Used to drive the wizard and
// duetctl end to end and to count their system calls.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ReceiverDescriptors.h"
#include "TestBed.h"

namespace {

const char kUsage[] =
    "usage: duet-testbed-run [--family FF01|FF02|FF03] [--shape SHAPE] [--count N]\n"
    "                        [--mice N] [--in-range-after MS] [--unplug-after MS]\n"
    "                        [--frames FILE] -- COMMAND [ARG...]\n"
    "\n"
    "Adds N receivers of the family (default FF02, 1) and N ordinary mice (default 0) to a\n"
    "umockdev test bed, runs COMMAND on it and exits with its status.\n"
    "  --shape SHAPE        the receivers' interface: plain (the default), vendor-second,\n"
    "                       vendor-third, big-report, small-report or two-vendor\n"
    "  --in-range-after MS  a mouse or keyboard comes into range once its kind's pairing\n"
    "                       has been open for MS milliseconds (default: never)\n"
    "  --unplug-after MS    unplugs every receiver MS milliseconds after the start\n"
    "  --frames FILE        writes every frame each receiver got, in hex, and the opens\n"
    "                       and ioctls its node saw, when COMMAND ends\n"
    "The node paths are in DUET_TESTBED_NODES (comma-separated) for COMMAND.\n";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ParseCount(const char* text, long minimum, long& value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < minimum || parsed > 1000000) {
    return false;
  }
  value = parsed;
  return true;
}

int Usage(const char* problem) {
  std::fprintf(stderr, "duet-testbed-run: %s\n%s", problem, kUsage);
  return 2;
}

void WriteFrames(TestBed& bed, const std::vector<int>& receivers, const char* file) {
  FILE* out = std::fopen(file, "w");
  if (!out) {
    std::fprintf(stderr, "duet-testbed-run: cannot write %s: %s\n", file, std::strerror(errno));
    return;
  }
  for (const int r : receivers) {
    const TestBed::NodeCalls calls = bed.Calls(r);
    std::fprintf(out,
                 "# %s: %d opens, %d ioctls (HIDIOCGRDESCSIZE %d, HIDIOCGRDESC %d, "
                 "HIDIOCSFEATURE %d, HIDIOCGFEATURE %d)\n",
                 bed.Node(r).c_str(), calls.opens, calls.ioctls, calls.descriptorSize,
                 calls.descriptor, calls.setFeature, calls.getFeature);
    bed.WithModel(r, [&](ReceiverModel& model) {
      for (const auto& frame : model.ReceivedFrames()) {
        for (size_t i = 0; i < frame.size(); ++i) {
          std::fprintf(out, i ? " %02x" : "%02x", frame[i]);
        }
        std::fputc('\n', out);
      }
    });
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string family = "FF02";
  std::string shape = "plain";
  long count = 1, mice = 0, inRangeAfter = -1, unplugAfter = -1;
  const char* framesFile = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--") {
      ++i;
      break;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--family" && hasValue) {
      family = argv[++i];
      if (family != "FF01" && family != "FF02" && family != "FF03") {
        return Usage("family must be FF01, FF02 or FF03");
      }
    } else if (arg == "--shape" && hasValue) {
      shape = argv[++i];
      if (ReceiverDescriptor(0xFF02, shape).empty()) return Usage("unknown --shape");
    } else if (arg == "--count" && hasValue) {
      if (!ParseCount(argv[++i], 0, count)) return Usage("--count needs a number");
    } else if (arg == "--mice" && hasValue) {
      if (!ParseCount(argv[++i], 0, mice)) return Usage("--mice needs a number");
    } else if (arg == "--in-range-after" && hasValue) {
      if (!ParseCount(argv[++i], 0, inRangeAfter)) return Usage("--in-range-after needs ms");
    } else if (arg == "--unplug-after" && hasValue) {
      if (!ParseCount(argv[++i], 0, unplugAfter)) return Usage("--unplug-after needs ms");
    } else if (arg == "--frames" && hasValue) {
      framesFile = argv[++i];
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  if (i >= argc) return Usage("no command given");
  TestBed::EnsureMockEnvironment(argv);

  TestBed bed;
  const uint16_t usagePage = static_cast<uint16_t>(std::stoul(family, nullptr, 16));
  std::vector<int> receivers;
  std::string nodes;
  for (long n = 0; n < count; ++n) {
    const int r = bed.AddReceiver(usagePage, shape);
    receivers.push_back(r);
    // Real time drives the first-generation pairing window, as on a real receiver.
    bed.WithModel(r, [](ReceiverModel& model) { model.UseClock(NowMs); });
    if (!nodes.empty()) nodes += ',';
    nodes += bed.Node(r);
  }
  for (long n = 0; n < mice; ++n) bed.AddMouse();
  ::setenv("DUET_TESTBED_NODES", nodes.c_str(), 1);

  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("duet-testbed-run: fork");
    return 1;
  }
  if (child == 0) {
    ::execvp(argv[i], argv + i);
    std::fprintf(stderr, "duet-testbed-run: cannot run %s: %s\n", argv[i], std::strerror(errno));
    ::_exit(127);
  }

  // Plays the user's part while the command runs: devices come into range, receivers go.
  std::atomic<bool> done{false};
  std::thread user([&] {
    const int64_t start = NowMs();
    std::vector<std::array<int64_t, 3>> openSince(receivers.size(), {-1, -1, -1});
    bool unplugged = false;
    while (!done) {
      const int64_t now = NowMs();
      if (unplugAfter >= 0 && !unplugged && now - start >= unplugAfter) {
        for (const int r : receivers) bed.Unplug(r);
        unplugged = true;
      }
      if (inRangeAfter >= 0 && !unplugged) {
        for (size_t k = 0; k < receivers.size(); ++k) {
          bed.WithModel(receivers[k], [&](ReceiverModel& model) {
            for (int kind = 1; kind <= 2; ++kind) {
              const bool open = model.family() == ReceiverFamily::FirstGeneration
                                    ? kind == 1 && model.V1PairingOpen()
                                    : model.PairState(kind) == ReceiverModel::kPairing;
              if (!open) {
                openSince[k][kind] = -1;
              } else if (openSince[k][kind] < 0) {
                openSince[k][kind] = now;
              } else if (now - openSince[k][kind] >= inRangeAfter) {
                model.BringIntoRange(kind);
                openSince[k][kind] = -1;
              }
            }
          });
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  done = true;
  user.join();
  if (framesFile) WriteFrames(bed, receivers, framesFile);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}
