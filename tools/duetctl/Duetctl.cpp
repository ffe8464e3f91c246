#include "Duetctl.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

#include "FrameTrace.h"
#include "Hid_par2402.h"
#include "IO_HID.h"
#include "PairSession.h"
#include "ReceiverId.h"
#include "SimHidPlatform.h"

namespace {

constexpr int kDefaultTimeoutSeconds = 15;
constexpr int kMaxTimeoutSeconds = 3600;
// With --simulate the device is switched on this long after pairing starts.
constexpr int64_t kSimulatedArrivalMs = 3000;

const char kUsage[] =
    "Usage: duetctl [--device PATH] [--simulate FF01|FF02|FF03] [--trace] COMMAND\n"
    "\n"
    "Commands:\n"
    "  list [--all]                       the receivers (--all: every HID interface)\n"
    "  read-id mouse|keyboard             read the ID the receiver holds\n"
    "  write-id mouse|keyboard ID         write an ID: 0..4294967295 or -2147483648..-1\n"
    "  angle 0|90|180|270                 set the mouse's sensor angle\n"
    "  status                             show the receiver's pairing state\n"
    "  pair mouse|keyboard [--timeout S]  pair a device, waiting up to S seconds (15)\n"
    "\n"
    "Options:\n"
    "  --device PATH    the receiver to use (needed when several are present)\n"
    "  --simulate PAGE  use a simulated receiver of usage page FF01, FF02 or FF03;\n"
    "                   during pair, a device comes into range after 3 s\n"
    "  --trace          write every frame sent (>) and reply read (<) to standard error\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

struct Options {
  QString device;
  QString simulate;
  bool trace = false;
  bool all = false;
  bool timeoutGiven = false;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  bool help = false;
  QStringList words;
};

// Fills `options`; on a usage error returns its message.
QString ParseOptions(const QStringList& arguments, Options& options) {
  bool optionsEnded = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    QString arg = arguments.at(i);
    if (optionsEnded || !arg.startsWith(QLatin1String("--"))) {
      if (arg == QLatin1String("-h") && !optionsEnded) {
        options.help = true;
      } else {
        options.words.append(arg);
      }
      continue;
    }
    if (arg == QLatin1String("--")) {
      optionsEnded = true;
      continue;
    }
    QString value;
    bool hasValue = false;
    const qsizetype equals = arg.indexOf(u'=');
    if (equals > 0) {
      value = arg.mid(equals + 1);
      arg.truncate(equals);
      hasValue = true;
    }
    const bool needsValue = arg == QLatin1String("--device") ||
                            arg == QLatin1String("--simulate") || arg == QLatin1String("--timeout");
    if (needsValue && !hasValue) {
      if (i + 1 >= arguments.size()) return QStringLiteral("%1 needs a value").arg(arg);
      value = arguments.at(++i);
    } else if (!needsValue && hasValue) {
      return QStringLiteral("%1 takes no value").arg(arg);
    }
    if (arg == QLatin1String("--device")) {
      if (value.isEmpty()) return QStringLiteral("--device needs a path");
      options.device = value;
    } else if (arg == QLatin1String("--simulate")) {
      const QString page = value.toUpper();
      if (ReceiverFamilyOf(page) == ReceiverFamily::None) {
        return QStringLiteral("--simulate takes FF01, FF02 or FF03, not \"%1\"").arg(value);
      }
      options.simulate = page;
    } else if (arg == QLatin1String("--timeout")) {
      bool ok = false;
      const int seconds = value.toInt(&ok);
      if (!ok || seconds < 1 || seconds > kMaxTimeoutSeconds || value.startsWith(u'+')) {
        return QStringLiteral("--timeout takes whole seconds from 1 to %1, not \"%2\"")
            .arg(kMaxTimeoutSeconds)
            .arg(value);
      }
      options.timeoutSeconds = seconds;
      options.timeoutGiven = true;
    } else if (arg == QLatin1String("--trace")) {
      options.trace = true;
    } else if (arg == QLatin1String("--all")) {
      options.all = true;
    } else if (arg == QLatin1String("--help")) {
      options.help = true;
    } else {
      return QStringLiteral("unknown option %1").arg(arg);
    }
  }
  return QString();
}

// Checks the command's words; returns a usage message or the empty text.
QString CheckCommand(const Options& options) {
  if (options.words.isEmpty()) return QStringLiteral("no command given");
  const QString& command = options.words.first();
  const auto expect = [&](qsizetype count, const char* form) -> QString {
    if (options.words.size() != count) return QStringLiteral("usage: duetctl %1").arg(form);
    return QString();
  };
  const auto kindOk = [&]() {
    return options.words.size() > 1 && (options.words.at(1) == QLatin1String("mouse") ||
                                        options.words.at(1) == QLatin1String("keyboard"));
  };
  QString problem;
  if (command == QLatin1String("list")) {
    problem = expect(1, "list [--all]");
  } else if (command == QLatin1String("read-id")) {
    problem = expect(2, "read-id mouse|keyboard");
    if (problem.isEmpty() && !kindOk()) problem = QStringLiteral("read-id takes mouse or keyboard");
  } else if (command == QLatin1String("write-id")) {
    problem = expect(3, "write-id mouse|keyboard ID");
    if (problem.isEmpty() && !kindOk()) {
      problem = QStringLiteral("write-id takes mouse or keyboard");
    }
  } else if (command == QLatin1String("angle")) {
    problem = expect(2, "angle 0|90|180|270");
  } else if (command == QLatin1String("status")) {
    problem = expect(1, "status");
  } else if (command == QLatin1String("pair")) {
    problem = expect(2, "pair mouse|keyboard [--timeout S]");
    if (problem.isEmpty() && !kindOk()) problem = QStringLiteral("pair takes mouse or keyboard");
  } else {
    return QStringLiteral("unknown command \"%1\"").arg(command);
  }
  if (problem.isEmpty() && options.all && command != QLatin1String("list")) {
    problem = QStringLiteral("--all belongs to list");
  }
  if (problem.isEmpty() && options.timeoutGiven && command != QLatin1String("pair")) {
    problem = QStringLiteral("--timeout belongs to pair");
  }
  return problem;
}

QString Hex4(uint16_t value) {
  return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString IdText(uint32_t id) {
  return QStringLiteral("%1 (0x%2)")
      .arg(id)
      .arg(QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper());
}

class Tool {
 public:
  Tool(const Options& options, QTextStream& out, QTextStream& err, const DuetctlClock& clock,
       ReceiverModel* simulated)
      : options_(options), out_(out), err_(err), clock_(clock), simulated_(simulated) {}

  int Run() {
    const QString& command = options_.words.first();
    if (command == QLatin1String("list")) return List();
    // Check what the user typed before touching any receiver.
    uint32_t id = 0;
    int angleCode = 0;
    if (command == QLatin1String("write-id") && !ParseReceiverId(options_.words.at(2), &id)) {
      err_ << "duetctl: \"" << options_.words.at(2)
           << "\" is not a receiver ID: give a whole number from 0 to 4294967295, or from "
              "-2147483648 to -1"
           << Qt::endl;
      return kExitUsage;
    }
    if (command == QLatin1String("angle") && !AngleCode(options_.words.at(1), &angleCode)) {
      err_ << "duetctl: the angle is one of 0, 90, 180 or 270 degrees, not \""
           << options_.words.at(1) << "\"" << Qt::endl;
      return kExitUsage;
    }
    if (const int selected = SelectReceiver(); selected != kExitSuccess) return selected;
    if (command == QLatin1String("read-id")) return ReadId();
    if (command == QLatin1String("write-id")) return WriteId(id);
    if (command == QLatin1String("angle")) return Angle(angleCode);
    if (command == QLatin1String("status")) return Status();
    return Pair();
  }

 private:
  static bool AngleCode(const QString& text, int* code) {
    static const QStringList kAngles = {"0", "90", "180", "270"};
    const qsizetype index = kAngles.indexOf(text);
    if (index < 0) return false;
    *code = static_cast<int>(index);
    return true;
  }

  bool Mouse() const { return options_.words.at(1) == QLatin1String("mouse"); }
  QString Kind() const { return options_.words.at(1); }

  int List() {
    QStringList paths;
    if (options_.all) {
      FindHidDevices(&paths, -1, -1, -1, -1);
    } else {
      const int32_t vendors[] = {ReceiverVendorId, -1};
      const int32_t usages[] = {kReceiverUsage, -1};
      const int32_t ffaProducts[] = {FfaReceiverProductId, -1};
      const int32_t ffaPages[] = {0xFFA0, -1};
      FindHidDevicesByLists(&paths, vendors, nullptr, kReceiverUsagePages, usages);
      FindHidDevicesByLists(&paths, vendors, ffaProducts, ffaPages, nullptr);
    }
    int listed = 0;
    for (const QString& path : paths) {
      uint16_t vendor = 0, product = 0, page = 0, usage = 0;
      if (!GetHidDeviceInfo(path, &vendor, &product, &page, &usage, nullptr)) continue;
      // One node may hold several top-level collections; --all shows each on its own line.
      std::vector<HidCollectionUsage> collections = {{page, usage}};
      if (options_.all && !GetHidDeviceCollections(path, &collections)) continue;
      for (const HidCollectionUsage& collection : collections) {
        out_ << path << "  vendor " << Hex4(vendor) << "  product " << Hex4(product)
             << "  usage page " << Hex4(collection.usagePage) << "  usage "
             << Hex4(collection.usage) << Qt::endl;
      }
      ++listed;
    }
    if (listed == 0) {
      err_ << (options_.all ? "duetctl: no HID interface found" : "duetctl: no receiver found")
           << Qt::endl;
      return kExitFailure;
    }
    return kExitSuccess;
  }

  int SelectReceiver() {
    if (!options_.device.isEmpty()) {
      path_ = options_.device;
      if (!GetHidDeviceInfo(path_, nullptr, nullptr, &usagePage_, nullptr, nullptr)) {
        err_ << "duetctl: no HID interface at " << path_ << Qt::endl;
        return kExitFailure;
      }
    } else {
      QStringList found;
      const int32_t vendors[] = {ReceiverVendorId, -1};
      const int32_t usages[] = {kReceiverUsage, -1};
      FindHidDevicesByLists(&found, vendors, nullptr, kReceiverUsagePages, usages);
      if (found.isEmpty()) {
        err_ << "duetctl: no receiver found";
        if (CountFfa0Receivers() > 0) {
          err_ << " (only a receiver of usage page FFA0, which its own configuration "
                  "program serves)";
        }
        err_ << ". Plug in the receiver, or name its node with --device PATH." << Qt::endl;
        return kExitFailure;
      }
      if (found.size() > 1) {
        err_ << "duetctl: several receivers found:" << Qt::endl;
        for (const QString& path : found) err_ << "  " << path << Qt::endl;
        err_ << "Choose one with --device PATH." << Qt::endl;
        return kExitFailure;
      }
      path_ = found.first();
      if (!GetHidDeviceInfo(path_, nullptr, nullptr, &usagePage_, nullptr, nullptr)) {
        err_ << "duetctl: the receiver at " << path_ << " went away" << Qt::endl;
        return kExitFailure;
      }
    }
    if (ReceiverFamilyOf(usagePage_) == ReceiverFamily::None) {
      // Report-3 frames mean something else to other devices; never send them blindly.
      err_ << "duetctl: " << path_ << " has usage page " << Hex4(usagePage_)
           << ", not a receiver this tool drives (FF01, FF02, FF03)" << Qt::endl;
      return kExitFailure;
    }
    return kExitSuccess;
  }

  int TransferFailed(const QString& what) {
    const int error = CurrentHidPlatform().LastOpenError();
    if (error == EACCES || error == EPERM) {
      err_ << "duetctl: permission denied on " << path_
           << ": this user may not open the receiver's node. The udev rule installed with "
              "Duet gives the logged-in user access to it; install the rule, re-plug the "
              "receiver and try again."
           << Qt::endl;
    } else {
      err_ << "duetctl: could not " << what << ": the receiver at " << path_ << " did not answer"
           << Qt::endl;
    }
    return kExitFailure;
  }

  int ReadId() {
    uint32_t id = 0;
    const bool read = Mouse() ? ReadMouseId(path_, &id) : ReadKeyboardId(path_, &id);
    if (!read) return TransferFailed(QStringLiteral("read the %1 ID").arg(Kind()));
    out_ << Kind() << " ID: " << IdText(id) << Qt::endl;
    return kExitSuccess;
  }

  int WriteId(uint32_t id) {
    const bool sent = Mouse() ? WriteMouseId(path_, id) : WriteKeyboardId(path_, id);
    if (!sent) return TransferFailed(QStringLiteral("write the %1 ID").arg(Kind()));
    // A write has no reply: only reading the ID back says the receiver kept it.
    uint32_t back = 0;
    const bool read = Mouse() ? ReadMouseId(path_, &back) : ReadKeyboardId(path_, &back);
    if (!read) {
      err_ << "duetctl: the " << Kind()
           << " ID was sent, but reading it back failed: it may not have been kept" << Qt::endl;
      return kExitFailure;
    }
    if (back != id) {
      err_ << "duetctl: the receiver did not keep the " << Kind() << " ID: it reads "
           << IdText(back) << Qt::endl;
      return kExitFailure;
    }
    out_ << Kind() << " ID written: " << IdText(id) << Qt::endl;
    return kExitSuccess;
  }

  int Angle(int code) {
    if (!SetSensorAngle(path_, code)) return TransferFailed(QStringLiteral("set the angle"));
    out_ << "sensor angle set to " << options_.words.at(1) << "°" << Qt::endl;
    return kExitSuccess;
  }

  static QString StateName(PairState state) {
    switch (state) {
      case PairState::Idle:
        return QStringLiteral("idle");
      case PairState::Paired:
        return QStringLiteral("paired");
      case PairState::Pairing:
        break;
    }
    return QStringLiteral("pairing");
  }

  int Status() {
    out_ << path_ << "  usage page " << Hex4(usagePage_) << Qt::endl;
    if (ReceiverFamilyOf(usagePage_) == ReceiverFamily::FirstGeneration) {
      uint16_t value = 0;
      if (!GetV1PairStatus(path_, &value)) return TransferFailed(QStringLiteral("read status"));
      out_ << "pairing: " << (value != 0 ? QStringLiteral("open (%1)").arg(value) : "closed")
           << Qt::endl;
      uint32_t id = 0;
      if (ReadMouseId(path_, &id)) out_ << "mouse ID: " << IdText(id) << Qt::endl;
      return kExitSuccess;
    }
    uint8_t status = 0;
    if (!GetPairStatus(path_, &status)) return TransferFailed(QStringLiteral("read status"));
    out_ << "mouse: " << StateName(DecodePairState(status, kDeviceKindMouse)) << Qt::endl
         << "keyboard: " << StateName(DecodePairState(status, kDeviceKindKeyboard)) << Qt::endl
         << "status byte: 0x" << QStringLiteral("%1").arg(status, 2, 16, QLatin1Char('0')).toUpper()
         << Qt::endl;
    return kExitSuccess;
  }

  int Pair() {
    PairSession session;
    session.devicePath = path_;
    session.family = ReceiverFamilyOf(usagePage_);
    session.deviceKind = Mouse() ? kDeviceKindMouse : kDeviceKindKeyboard;
    if (session.family == ReceiverFamily::FirstGeneration && !Mouse()) {
      err_ << "duetctl: a first-generation receiver (FF01) pairs mice only" << Qt::endl;
      return kExitFailure;
    }
    if (!StartPairSession(session)) return TransferFailed(QStringLiteral("start pairing"));
    out_ << "Pairing a " << Kind() << " on " << path_ << ": switch the " << Kind()
         << " on near the receiver." << Qt::endl;
    const int64_t start = clock_.nowMs();
    for (int left = options_.timeoutSeconds; left > 0; --left) {
      out_ << left << " s" << Qt::endl;
      clock_.sleepMs(1000);
      if (clock_.cancelled && clock_.cancelled()) {
        AbortPairSession(session);
        err_ << "duetctl: pairing cancelled; the receiver has left pairing mode" << Qt::endl;
        return kExitFailure;
      }
      if (simulated_ != nullptr && clock_.nowMs() - start >= kSimulatedArrivalMs) {
        simulated_->BringIntoRange(session.deviceKind);
      }
      switch (TickPairSession(session)) {
        case PairDecision::Paired:
          out_ << "Paired: " << Kind() << " ID " << IdText(session.pairedId) << Qt::endl;
          return kExitSuccess;
        case PairDecision::Failed:
          AbortPairSession(session);
          err_ << "duetctl: pairing failed: the receiver stopped pairing before a " << Kind()
               << " paired" << Qt::endl;
          return kExitFailure;
        case PairDecision::KeepPolling:
        case PairDecision::Reopen:
          break;
      }
    }
    AbortPairSession(session);
    err_ << "duetctl: pairing failed: no " << Kind() << " paired within " << options_.timeoutSeconds
         << " s" << Qt::endl;
    return kExitFailure;
  }

  const Options& options_;
  QTextStream& out_;
  QTextStream& err_;
  const DuetctlClock& clock_;
  ReceiverModel* simulated_;
  QString path_;
  uint16_t usagePage_ = 0;
};

// Puts the previous platform back however the command ends.
class PlatformScope {
 public:
  explicit PlatformScope(HidPlatform& platform) : previous_(CurrentHidPlatform()) {
    SetHidPlatform(&platform);
  }
  ~PlatformScope() { SetHidPlatform(&previous_); }
  PlatformScope(const PlatformScope&) = delete;
  PlatformScope& operator=(const PlatformScope&) = delete;

 private:
  HidPlatform& previous_;
};

}  // namespace

int RunDuetctl(const QStringList& arguments, HidPlatform& hardware, QTextStream& out,
               QTextStream& err, const DuetctlClock& clock) {
  Options options;
  QString problem = ParseOptions(arguments, options);
  if (problem.isEmpty() && options.help) {
    out << kUsage;
    out.flush();
    return kExitSuccess;
  }
  if (problem.isEmpty()) problem = CheckCommand(options);
  if (!problem.isEmpty()) {
    err << "duetctl: " << problem << Qt::endl << Qt::endl << kUsage;
    err.flush();
    return kExitUsage;
  }

  SimHidPlatform simulation;
  HidPlatform* base = &hardware;
  ReceiverModel* simulated = nullptr;
  if (!options.simulate.isEmpty()) {
    const QString path = simulation.PlugReceiver(options.simulate.toUShort(nullptr, 16));
    simulated = simulation.Receiver(path);
    simulated->UseClock(clock.nowMs);
    base = &simulation;
  }
  FrameTrace trace(*base, err);
  PlatformScope scope(options.trace ? static_cast<HidPlatform&>(trace) : *base);
  const int code = Tool(options, out, err, clock, simulated).Run();
  out.flush();
  err.flush();
  return code;
}

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) {
  stopRequested = 1;
}

}  // namespace

DuetctlClock SystemClock() {
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  constexpr int kSliceMs = 50;
  return DuetctlClock{
      [timer] { return timer->elapsed(); },
      [timer](int ms) {
        const int64_t end = timer->elapsed() + ms;
        while (!stopRequested && timer->elapsed() < end) {
          const int64_t left = end - timer->elapsed();
          QThread::msleep(static_cast<unsigned long>(std::clamp<int64_t>(left, 1, kSliceMs)));
        }
      },
      [] { return stopRequested != 0; }};
}
