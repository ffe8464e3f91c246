// duet-virtual-receiver: a receiver on the running kernel, for duet, duetctl and any HID
// tool, without the hardware. Headless: commands come as lines on standard input or as
// files dropped into a control folder.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "DuetVersion.h"
#include "ReceiverDescriptors.h"
#include "VirtualReceiver.h"

namespace {

namespace fs = std::filesystem;

// Printed by --help with the list of shapes after it, which ShapeList builds from
// ReceiverShapeNames at run time rather than from this text.
const char kUsage[] =
    "Usage: duet-virtual-receiver [--bus uhid|usb] [--page FF01|FF02|FF03|FFA0]\n"
    "                             [--shape SHAPE] [--control DIR] [--frames FILE]\n"
    "\n"
    "Makes a receiver of usage page PAGE (FF02) on this kernel, so that duet, duetctl and\n"
    "other HID programs find it as /dev/hidrawN, and serves it until it is ended (by\n"
    "\"quit\" or any signal), which removes it.\n"
    "\n"
    "Commands, one per line on standard input or in files put into DIR:\n"
    "  mouse | keyboard     a device of that kind comes into range (pairs if its pairing is open)\n"
    "  unplug | plug        remove the device / create it again (on USB: disconnect and\n"
    "                       connect)\n"
    "  fault COMMAND no-answer|wrong-command|wrong-byte2|short-reply|hang [TIMES]\n"
    "                       hang leaves the request unanswered: the kernel gives up\n"
    "                       after 5 s, as with a receiver that hangs. On USB, no-answer\n"
    "                       and hang take only commands with a reply (7, 26, 29)\n"
    "  clear-faults\n"
    "  status               where it is plugged and the pairing states\n"
    "  quit\n"
    "\n"
    "Options:\n"
    "  --bus uhid      through /dev/uhid (the default): needs the module uhid\n"
    "  --bus usb       a USB device on dummy_hcd, its HID interface served through\n"
    "                  FunctionFS, so that usbhid drives it in USB control transfers:\n"
    "                  needs configfs mounted and the modules libcomposite, usb_f_fs,\n"
    "                  dummy_hcd and usbhid\n"
    "                  (sudo modprobe -a libcomposite usb_f_fs dummy_hcd usbhid)\n"
    "  --page PAGE     usage page of the receiver's vendor collection\n"
    "  --shape SHAPE   shape of the interface's report descriptor (plain); --help lists them.\n"
    "                  keyboard-only: a keyboard of the receiver's IDs with no receiver\n"
    "                  collection, which Duet must leave alone\n"
    "  --control DIR   carry out each file written into DIR once closed, or moved in (names\n"
    "                  starting with a dot and \"state\" excepted), then delete it; DIR/state\n"
    "                  holds the status line after every command\n"
    "  --frames FILE   append every frame received (hex) and every reply (\"< \" hex)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Answers go to standard output. Exit status: 0 ended, 1 failure, 2 usage error.\n";

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What was wrong in one line, and where the help is: the help itself would scroll it away.
int Usage(const std::string& problem) {
  std::fprintf(stderr,
               "duet-virtual-receiver: %s\n"
               "Try 'duet-virtual-receiver --help' for more information.\n",
               problem.c_str());
  return kExitUsage;
}

// The text is taken by value and upper-cased first, so "ff02" matches "FF02". Only the four listed
// pages pass, and stoul in base 16 turns "FF02" into 0xFF02. On any other text *page is left as it
// was.
bool ParsePage(std::string text, uint16_t* page) {
  std::transform(text.begin(), text.end(), text.begin(), ::toupper);
  for (const char* known : {"FF01", "FF02", "FF03", "FFA0"}) {
    if (text == known) {
      *page = static_cast<uint16_t>(std::stoul(text, nullptr, 16));
      return true;
    }
  }
  return false;
}

// Joins the names with ", ", so names a and b give "a, b". Both the shape list in --help and the
// error for an unknown --shape use it.
std::string ShapeList() {
  std::string names;
  for (const std::string_view name : ReceiverShapeNames()) {
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  return names;
}

// Watches a folder for command files. Open must succeed before Fd, Ready or WriteState are used,
// and Active tells whether the inotify descriptor exists, since fd_ stays -1 otherwise. Present
// covers the files that were there before the watch; Ready covers those that arrive later.
class ControlFolder {
 public:
  bool Open(const std::string& dir, std::string* error) {
    dir_ = dir;
    std::error_code ec;
    fs::create_directories(dir_, ec);
    // The error code from create_directories is not the test: a folder that already exists passes
    // here.
    if (!fs::is_directory(dir_)) {
      *error = "cannot use the control folder " + dir + ": " + ec.message();
      return false;
    }
    // Non-blocking, so that the read loop in Ready ends once the queue is empty instead of
    // stopping the main loop.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
      *error = "cannot watch " + dir + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  int Fd() const { return fd_; }
  // The command files written whole (closed after writing, or moved in) since the last
  // call, in name order. A file still being written is left for its own event: reading it
  // now would lose the lines not yet there.
  std::vector<fs::path> Ready() {
    std::vector<fs::path> files;
    // Aligned for inotify_event so that the cast below reads a properly placed header. One read
    // may return several events.
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // An event with no name concerns the watched folder itself and is skipped.
        if (event->len > 0) AddIfCommand(fs::path(dir_) / event->name, files);
        // Each record is the header followed by len bytes of name, so the next record starts after
        // both.
        at += sizeof(inotify_event) + event->len;
      }
    }
    // A file written and closed twice, or written and then moved, can give two events in one
    // batch. After sorting, unique keeps it once, and files named 01-…, 02-… run in that order.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
  }
  // The command files already there at start, in name order.
  std::vector<fs::path> Present() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error-code form, an unreadable folder just gives no files.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_, ec)) {
      AddIfCommand(entry.path(), files);
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  // Replaced whole, so a reader never sees half a line.
  void WriteState(const std::string& line) const {
    // The name starts with a dot, so AddIfCommand rejects the IN_CLOSE_WRITE event that writing it
    // raises. The rename below raises IN_MOVED_TO for "state", which is rejected by its name.
    const fs::path temporary = fs::path(dir_) / ".state.tmp";
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << line << '\n';
    }
    std::error_code ec;
    fs::rename(temporary, fs::path(dir_) / "state", ec);
  }
  bool Active() const { return fd_ >= 0; }

 private:
  static void AddIfCommand(const fs::path& path, std::vector<fs::path>& files) {
    const std::string name = path.filename().string();
    std::error_code ec;
    // Besides dot files and "state", anything that is not a regular file is rejected. This
    // includes a file already run and removed by the time its event is read, since a missing path
    // is not a regular file.
    if (name.empty() || name[0] == '.' || name == "state" || !fs::is_regular_file(path, ec)) {
      return;
    }
    files.push_back(path);
  }

  std::string dir_;
  int fd_ = -1;
};

// A command with no answer prints nothing rather than an empty line. The flush lets a reader on a
// pipe see each answer at once.
void Answer(const std::string& text) {
  if (text.empty()) return;
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  VirtualReceiver::Bus bus = VirtualReceiver::Bus::Uhid;
  uint16_t page = 0xFF02;
  // Empty controlDir and framesFile mean that feature is off.
  std::string shape = "plain", controlDir, framesFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "--page=FF01" as well as "--page FF01".
    std::optional<std::string> inlineValue;
    // Only arguments starting with "--" are split at the first '=': "--page=ff01" gives arg
    // "--page" and value "ff01". "-h=x" is not split and ends as an unrecognized option.
    if (const size_t equals = arg.find('=');
        arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      inlineValue = arg.substr(equals + 1);
      arg.resize(equals);
    }
    const bool takesValue = arg == "--bus" || arg == "--page" || arg == "--shape" ||
                            arg == "--control" || arg == "--frames";
    // "--help=x" ends here, since --help takes no value.
    if (!takesValue && inlineValue) return Usage(arg + " takes no value");
    std::string value;
    if (takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like: "--control --frames" makes "--frames"
        // the control folder.
        value = argv[++i];
      } else {
        return Usage(arg + " needs a value");
      }
    }
    // Arguments are handled in order, so "--bus foo --help" fails on --bus, while "--help --bus
    // foo" prints the help.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::printf("\nShapes: %s\n", ShapeList().c_str());
      return 0;
    } else if (arg == "--version") {
      return PrintVersion("duet-virtual-receiver");
    } else if (arg == "--bus") {
      if (value == "usb") {
        bus = VirtualReceiver::Bus::Usb;
      } else if (value != "uhid") {
        return Usage("--bus takes uhid or usb, not \"" + value + "\"");
      }
    } else if (arg == "--page") {
      if (!ParsePage(value, &page)) {
        return Usage("--page takes FF01, FF02, FF03 or FFA0, not \"" + value + "\"");
      }
    } else if (arg == "--shape") {
      shape = value;
    } else if (arg == "--control") {
      controlDir = value;
    } else if (arg == "--frames") {
      framesFile = value;
    } else {
      // A lone "-", or a word without a dash, is reported as an unexpected argument.
      const bool option = arg.size() > 1 && arg[0] == '-';
      return Usage((option ? "unrecognized option '" : "unexpected argument '") + arg + "'");
    }
  }
  // With keyboard-only the page is not used. An empty descriptor is taken to mean an unknown shape
  // name.
  const std::vector<uint8_t> descriptor =
      shape == "keyboard-only" ? KeyboardDescriptor() : ReceiverDescriptor(page, shape);
  if (descriptor.empty()) {
    return Usage("--shape takes one of " + ShapeList() + " or keyboard-only, not \"" + shape +
                 "\"");
  }

  // Every signal that would end the program is taken as a request to end it, so the
  // device is destroyed on the way out. SIGKILL closes /dev/uhid, which does the same; on
  // USB it closes the gadget's ep0, which disconnects it, and the next start takes down
  // what is left of it.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&endSignals, signal);
  }
  // The signals are blocked before the receiver exists, so one that arrives during Plug stays
  // pending and is read from signalfd at the first poll, instead of killing the process with the
  // device made. With SIGPIPE blocked, a reader of standard output that goes away ends the program
  // through the same path.
  sigprocmask(SIG_BLOCK, &endSignals, nullptr);
  const int signals = ::signalfd(-1, &endSignals, SFD_CLOEXEC);

  VirtualReceiver receiver(page, descriptor, bus);
  std::string error;
  // The frames log and the control folder are set up before Plug, so a failure in either exits
  // before any device exists, and the first frames are logged.
  if (!framesFile.empty() && !receiver.LogFramesTo(framesFile, true, &error)) {
    std::fprintf(stderr, "duet-virtual-receiver: %s\n", error.c_str());
    return kExitFailure;
  }
  ControlFolder control;
  if (!controlDir.empty() && !control.Open(controlDir, &error)) {
    std::fprintf(stderr, "duet-virtual-receiver: %s\n", error.c_str());
    return kExitFailure;
  }
  if (!receiver.Plug(&error)) {
    std::fprintf(stderr, "duet-virtual-receiver: %s\n", error.c_str());
    return kExitFailure;
  }
  Answer("plugged " + receiver.Node());
  // The state file holds a status before any command runs.
  if (control.Active()) control.WriteState(receiver.Command("status"));

  bool quit = false;
  bool readStdin = true;
  std::string pendingLine;
  // "quit" sets quit through Command. Each command, from standard input or the folder alike, is
  // followed by a fresh status in the state file.
  auto run = [&](const std::string& line) {
    Answer(receiver.Command(line, &quit));
    if (control.Active()) control.WriteState(receiver.Command("status"));
  };
  // On quit the current file is still removed, but the later files stay in the folder.
  auto runControlFiles = [&](const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
      std::ifstream in(file);
      std::string line;
      while (!quit && std::getline(in, line)) run(line);
      std::error_code ec;
      fs::remove(file, ec);
      if (quit) return;
    }
  };
  // A file that arrives now can also raise an event. If it has been run and removed by then, Ready
  // drops it as no longer a regular file.
  if (control.Active()) runControlFiles(control.Present());

  int status = 0;
  while (!quit) {
    // The set is rebuilt on every pass because standard input can drop out. A slot of -1 marks a
    // descriptor that is not polled.
    pollfd fds[4] = {};
    int count = 0;
    const int deviceSlot = count;
    fds[count++] = {receiver.Fd(), POLLIN, 0};
    const int signalSlot = count;
    fds[count++] = {signals, POLLIN, 0};
    const int controlSlot = control.Active() ? count : -1;
    if (control.Active()) fds[count++] = {control.Fd(), POLLIN, 0};
    const int stdinSlot = readStdin ? count : -1;
    if (readStdin) fds[count++] = {STDIN_FILENO, POLLIN, 0};
    // No timeout: everything here is driven by events. A poll interrupted by a signal is retried.
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("duet-virtual-receiver: poll");
      status = kExitFailure;
      break;
    }
    // The signal is handled first and leaves the loop at once, before anything else is served.
    if (fds[signalSlot].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signals, &info, sizeof info) == sizeof info) {
        std::fprintf(stderr, "duet-virtual-receiver: %s, removing the receiver\n",
                     strsignal(static_cast<int>(info.ssi_signo)));
      }
      break;
    }
    // POLLERR and POLLHUP also go to Serve, so a broken device ends with Serve's error instead of
    // polling again forever.
    if (fds[deviceSlot].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (!receiver.Serve(&error)) {
        std::fprintf(stderr, "duet-virtual-receiver: %s\n", error.c_str());
        status = kExitFailure;
        break;
      }
    }
    if (controlSlot >= 0 && (fds[controlSlot].revents & POLLIN)) {
      runControlFiles(control.Ready());
    }
    if (stdinSlot >= 0 && (fds[stdinSlot].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[1024];
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) {
        // End of input only ends the commands: a receiver driven from a control folder, or
        // started with </dev/null, keeps serving.
        readStdin = false;
        continue;
      }
      // Partial lines wait in pendingLine until their newline arrives. A last line without a
      // newline is dropped when input ends.
      pendingLine.append(buffer, static_cast<size_t>(got));
      size_t end;
      // The loop stops at quit, so lines after "quit" in the same read are not run.
      while (!quit && (end = pendingLine.find('\n')) != std::string::npos) {
        const std::string line = pendingLine.substr(0, end);
        pendingLine.erase(0, end + 1);
        run(line);
      }
    }
  }
  // Reached on every way out of the loop: quit, a signal, or a poll or Serve failure.
  receiver.Unplug();
  return status;
}
