// duet-testbed-run: runs a command beside simulated receivers on a umockdev test bed.
//
// The command is an unmodified binary of ours: it inherits the preload and finds the
// receivers on /dev/hidrawN through the real hidraw code. Used to drive the wizard and
// duetctl end to end and to count their system calls.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReceiverDescriptors.h"
#include "TestBed.h"

namespace {

const char kUsage[] =
    "usage: duet-testbed-run [--family FF01|FF02|FF03] [--shape SHAPE] [--count N]\n"
    "                        [--mice N] [--in-range-after MS] [--unplug-after MS]\n"
    "                        [--hang-ms MS] [--control DIR] [--frames FILE]\n"
    "                        -- COMMAND [ARG...]\n"
    "\n"
    "Adds N receivers of the family (default FF02, 1) and N ordinary mice (default 0) to a\n"
    "umockdev test bed, runs COMMAND on it and exits with its status.\n"
    "  --shape SHAPE        the receivers' interface: plain (the default), vendor-second,\n"
    "                       vendor-third, big-report, small-report or two-vendor\n"
    "  --in-range-after MS  a mouse or keyboard comes into range once its kind's pairing\n"
    "                       has been open for MS milliseconds (default: never)\n"
    "  --unplug-after MS    unplugs every receiver MS milliseconds after the start\n"
    "  --hang-ms MS         how long a request the receiver never answers (the fault\n"
    "                       hang) holds the caller before it fails (5000, as the kernel)\n"
    "  --control DIR        carries out the command files put into DIR (written whole,\n"
    "                       then renamed in), a command a line, on every receiver:\n"
    "                       fault COMMAND no-answer|wrong-command|wrong-byte2|\n"
    "                       short-reply|hang [TIMES], clear-faults, mouse, keyboard,\n"
    "                       unplug; DIR/done gets one line per file carried out\n"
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

// Writes every frame each receiver got to `out`, which was opened before the run so that a
// file that cannot be written is known before COMMAND starts. Returns false with a message
// when anything could not be written.
bool WriteFrames(TestBed& bed, const std::vector<int>& receivers, FILE* out, const char* file) {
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
  const bool failed = std::fflush(out) != 0 || std::ferror(out);
  const int error = errno;
  if (std::fclose(out) != 0 || failed) {
    std::fprintf(stderr, "duet-testbed-run: cannot write %s: %s\n", file,
                 std::strerror(failed ? error : errno));
    return false;
  }
  return true;
}

// The signals a user or a test harness sends to stop a run. They are held back in every
// thread and taken by the main thread, which passes them on to COMMAND and then cleans up
// as on any other end: the test bed's folder never outlives the run.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

// Waits for `child` to end, passing every stop signal that arrives meanwhile on to it.
// Returns its wait status.
int WaitForwardingSignals(pid_t child, const sigset_t& waitSet) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return 0;
    siginfo_t info;
    const int sig = ::sigwaitinfo(&waitSet, &info);
    if (sig > 0 && sig != SIGCHLD) ::kill(child, sig);
  }
}

// One line of a control file, carried out on every receiver. Returns what went wrong, or the
// empty text.
std::string Control(TestBed& bed, const std::vector<int>& receivers, const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb.empty()) return std::string();
  if (verb == "unplug") {
    for (const int r : receivers) bed.Unplug(r);
    return std::string();
  }
  std::function<void(ReceiverModel&)> act;
  if (DeviceKind kind; ParseDeviceKind(verb, &kind)) {
    act = [kind](ReceiverModel& model) { model.BringIntoRange(kind); };
  } else if (verb == "clear-faults") {
    act = [](ReceiverModel& model) { model.ClearFaults(); };
  } else if (verb == "fault") {
    int command = -1;
    std::string name;
    int times = -1;
    words >> command >> name;
    if (!(words >> times)) times = -1;
    ReceiverFault fault;
    if (command < 0 || command > 255 || !ParseReceiverFault(name, &fault)) {
      return "fault takes a command code 0..255 and " + std::string(ReceiverFaultNames());
    }
    act = [=](ReceiverModel& model) {
      model.InjectFault(static_cast<uint8_t>(command), fault, times);
    };
  } else {
    return "unknown control command \"" + verb + "\"";
  }
  for (const int r : receivers) {
    if (bed.Plugged(r)) bed.WithModel(r, act);
  }
  return std::string();
}

// The command files that arrived in `dir` (renamed in whole; names starting with a dot are
// still being written), carried out in name order and removed.
void RunControlFiles(TestBed& bed, const std::vector<int>& receivers, const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] != '.' && name != "done" && entry.is_regular_file(ec)) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      const std::string problem = Control(bed, receivers, line);
      if (!problem.empty()) std::fprintf(stderr, "duet-testbed-run: %s\n", problem.c_str());
    }
    in.close();
    fs::remove(file, ec);
    std::ofstream(fs::path(dir) / "done", std::ios::app) << file.filename().string() << '\n';
  }
}

int Run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    // Thrown by the test bed; returning (not terminating) lets it remove its folder.
    std::fprintf(stderr, "duet-testbed-run: %s\n", e.what());
    return 1;
  }
}

namespace {

int Run(int argc, char** argv) {
  std::string family = "FF02";
  std::string shape = "plain";
  long count = 1, mice = 0, inRangeAfter = -1, unplugAfter = -1, hangMs = 5000;
  const char* framesFile = nullptr;
  std::string controlDir;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--") {
      ++i;
      break;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "duet-testbed-run: cannot write the usage: %s\n",
                     std::strerror(errno));
        return 1;
      }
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
    } else if (arg == "--hang-ms" && hasValue) {
      if (!ParseCount(argv[++i], 0, hangMs)) return Usage("--hang-ms needs ms");
    } else if (arg == "--control" && hasValue) {
      controlDir = argv[++i];
      std::error_code ec;
      std::filesystem::create_directories(controlDir, ec);
      if (!std::filesystem::is_directory(controlDir)) return Usage("--control needs a folder");
    } else if (arg == "--frames" && hasValue) {
      framesFile = argv[++i];
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  if (i >= argc) return Usage("no command given");
  TestBed::EnsureMockEnvironment(argv);

  // Held back before any thread (the test bed's own included) starts, so that only the
  // main thread takes them; COMMAND gets the mask this program started with.
  sigset_t held = StopSignals();
  sigaddset(&held, SIGCHLD);
  sigset_t original;
  ::pthread_sigmask(SIG_BLOCK, &held, &original);

  FILE* frames = nullptr;
  if (framesFile) {
    frames = std::fopen(framesFile, "w");
    if (!frames) {
      std::fprintf(stderr, "duet-testbed-run: cannot write %s: %s\n", framesFile,
                   std::strerror(errno));
      return 1;
    }
  }

  TestBed bed;
  bed.SetHangTime(static_cast<int>(hangMs));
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
    if (frames) std::fclose(frames);
    return 1;
  }
  if (child == 0) {
    ::pthread_sigmask(SIG_SETMASK, &original, nullptr);
    ::execvp(argv[i], argv + i);
    std::fprintf(stderr, "duet-testbed-run: cannot run %s: %s\n", argv[i], std::strerror(errno));
    ::_exit(127);
  }

  // Plays the user's part while the command runs: devices come into range, receivers go.
  std::atomic<bool> done{false};
  std::thread user([&] {
    const int64_t start = NowMs();
    std::vector<DeviceInRangeAfter> users(receivers.size(), DeviceInRangeAfter(inRangeAfter));
    bool unplugged = false;
    while (!done) {
      const int64_t now = NowMs();
      if (unplugAfter >= 0 && !unplugged && now - start >= unplugAfter) {
        for (const int r : receivers) bed.Unplug(r);
        unplugged = true;
      }
      if (!controlDir.empty()) RunControlFiles(bed, receivers, controlDir);
      if (inRangeAfter >= 0 && !unplugged) {
        for (size_t k = 0; k < receivers.size(); ++k) {
          bed.WithModel(receivers[k], [&](ReceiverModel& model) { users[k].Advance(model, now); });
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  sigset_t waitSet = StopSignals();
  sigaddset(&waitSet, SIGCHLD);
  const int status = WaitForwardingSignals(child, waitSet);
  done = true;
  user.join();
  if (frames && !WriteFrames(bed, receivers, frames, framesFile)) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace
