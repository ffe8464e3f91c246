// duetctl run in-process with a clock that moves only when the tool sleeps.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <atomic>
#include <cstdint>
#include <functional>

#include "Duetctl.h"

struct FakeClock {
  int64_t now = 0;
  int64_t cancelAt = -1;               // the user presses Ctrl-C at this time
  std::atomic<bool> cancelNow{false};  // ... or at this moment, from another thread
  int signal = 0;  // what cancels, as the program sees it; 0 for no signal at all
  // What the world does while the tool sleeps: called with the time after each sleep.
  std::function<void(int64_t)> world;
  DuetctlClock Clock() {
    return {[this] { return now; },
            [this](int ms) {
              now += ms;
              if (world) world(now);
            },
            [this] { return Cancelled(); }, [this] { return Cancelled() ? signal : 0; }};
  }
  bool Cancelled() const { return cancelNow || (cancelAt >= 0 && now >= cancelAt); }
};

// The station's journal in a folder of the test's own (XDG_STATE_HOME) while it lives.
class ScratchState {
 public:
  ScratchState() : saved_(qgetenv("XDG_STATE_HOME")) {
    qputenv("XDG_STATE_HOME", dir_.path().toLocal8Bit());
  }
  ~ScratchState() { qputenv("XDG_STATE_HOME", saved_); }
  ScratchState(const ScratchState&) = delete;
  ScratchState& operator=(const ScratchState&) = delete;
  QString Path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QByteArray saved_;
};

struct ToolRun {
  int code;
  QString out, err;
};

inline ToolRun RunTool(const QStringList& args, HidPlatform& hardware, FakeClock& clock) {
  QString out, err;
  QTextStream outStream(&out), errStream(&err);
  const int code = RunDuetctl(args, hardware, outStream, errStream, clock.Clock());
  return {code, out, err};
}

// Every descriptor of this process open on a file under `prefix` now answers as a full
// disk does: writes fail with ENOSPC. Returns how many there were.
inline int FillDiskUnder(const QString& prefix) {
  const int full = ::open("/dev/full", O_RDWR | O_CLOEXEC);
  int count = 0;
  const QDir fds("/proc/self/fd");
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
    if (QFileInfo(fds.filePath(fd)).symLinkTarget().startsWith(prefix) &&
        ::dup2(full, fd.toInt()) >= 0) {
      ++count;
    }
  }
  ::close(full);
  return count;
}
