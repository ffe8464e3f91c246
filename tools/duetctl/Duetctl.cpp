#include "Duetctl.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>
#include <memory>
#include <optional>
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
constexpr int kMaxStatusSeconds = 3600;
// With --simulate the device is switched on this long after pairing starts.
constexpr int64_t kSimulatedArrivalMs = 3000;
// The simulated line: a receiver is plugged this long after the previous one left, its
// devices come into range this long after their pairing opened, and it is taken away this
// long after its result (monitor, where nobody pairs: after it arrived).
constexpr int64_t kLinePlugDelayMs = 2000;
constexpr int64_t kLineInRangeMs = 2000;
constexpr int64_t kLineUnplugDelayMs = 1000;
constexpr int64_t kLineMonitorStayMs = 3000;
// Waiting looks at signals, device changes and the simulated line this often.
constexpr int kWaitSliceMs = 100;

const char kUsage[] =
    "Usage: duetctl [--device PATH] [--simulate FF01|FF02|FF03] [--trace] [--json] COMMAND\n"
    "\n"
    "Commands:\n"
    "  list [--all]                       the receivers (--all: every HID interface)\n"
    "  read-id mouse|keyboard             read the ID the receiver holds\n"
    "  write-id mouse|keyboard ID         write an ID: 0..4294967295 or -2147483648..-1\n"
    "  angle 0|90|180|270                 set the mouse's sensor angle\n"
    "  status                             show the receiver's pairing state\n"
    "  pair mouse|keyboard [--timeout S]  pair a device, waiting up to S seconds (15)\n"
    "  station [--mouse] [--keyboard] [--angle 0|90|180|270] [--timeout S] [--log FILE]\n"
    "                                     pair every receiver plugged in, one after the\n"
    "                                     other (mouse then keyboard, 15 s each)\n"
    "  monitor [--status S]               show receivers arriving and leaving (and their\n"
    "                                     pairing state every S seconds) until stopped\n"
    "\n"
    "Options:\n"
    "  --device PATH    the receiver to use (needed when several are present)\n"
    "  --simulate PAGE  use a simulated receiver of usage page FF01, FF02 or FF03;\n"
    "                   during pair, a device comes into range after 3 s; station and\n"
    "                   monitor get a line where a receiver arrives every few seconds\n"
    "  --trace          write every frame sent (>) and reply read (<) to standard error\n"
    "  --json           one JSON object per result (and per error) on standard output\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

const QStringList kAngles = {"0", "90", "180", "270"};

struct Options {
  QString device;
  QString simulate;
  bool trace = false;
  bool json = false;
  bool all = false;
  bool timeoutGiven = false;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  bool mouse = false;
  bool keyboard = false;
  QString angle;  // station: empty leaves the receiver's angle as it is
  QString log;
  bool statusGiven = false;
  int statusSeconds = 0;
  bool help = false;
  QStringList words;
};

QString SecondsOption(const QString& name, const QString& value, int max, int* seconds) {
  bool ok = false;
  const int parsed = value.toInt(&ok);
  if (!ok || parsed < 1 || parsed > max || value.startsWith(u'+')) {
    return QStringLiteral("%1 takes whole seconds from 1 to %2, not \"%3\"")
        .arg(name)
        .arg(max)
        .arg(value);
  }
  *seconds = parsed;
  return QString();
}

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
    static const QStringList kWithValue = {"--device", "--simulate", "--timeout",
                                           "--angle",  "--log",      "--status"};
    const bool needsValue = kWithValue.contains(arg);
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
      QString problem = SecondsOption(arg, value, kMaxTimeoutSeconds, &options.timeoutSeconds);
      if (!problem.isEmpty()) return problem;
      options.timeoutGiven = true;
    } else if (arg == QLatin1String("--status")) {
      QString problem = SecondsOption(arg, value, kMaxStatusSeconds, &options.statusSeconds);
      if (!problem.isEmpty()) return problem;
      options.statusGiven = true;
    } else if (arg == QLatin1String("--angle")) {
      if (!kAngles.contains(value)) {
        return QStringLiteral("the angle is one of 0, 90, 180 or 270 degrees, not \"%1\"")
            .arg(value);
      }
      options.angle = value;
    } else if (arg == QLatin1String("--log")) {
      if (value.isEmpty()) return QStringLiteral("--log needs a file");
      options.log = value;
    } else if (arg == QLatin1String("--trace")) {
      options.trace = true;
    } else if (arg == QLatin1String("--json")) {
      options.json = true;
    } else if (arg == QLatin1String("--all")) {
      options.all = true;
    } else if (arg == QLatin1String("--mouse")) {
      options.mouse = true;
    } else if (arg == QLatin1String("--keyboard")) {
      options.keyboard = true;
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
  } else if (command == QLatin1String("station")) {
    problem = expect(1,
                     "station [--mouse] [--keyboard] [--angle 0|90|180|270] [--timeout S] "
                     "[--log FILE]");
  } else if (command == QLatin1String("monitor")) {
    problem = expect(1, "monitor [--status S]");
  } else {
    return QStringLiteral("unknown command \"%1\"").arg(command);
  }
  const bool station = command == QLatin1String("station");
  if (problem.isEmpty() && options.all && command != QLatin1String("list")) {
    problem = QStringLiteral("--all belongs to list");
  }
  if (problem.isEmpty() && options.timeoutGiven && command != QLatin1String("pair") && !station) {
    problem = QStringLiteral("--timeout belongs to pair and station");
  }
  if (problem.isEmpty() && !station &&
      (options.mouse || options.keyboard || !options.angle.isEmpty() || !options.log.isEmpty())) {
    problem = QStringLiteral("--mouse, --keyboard, --angle and --log belong to station");
  }
  if (problem.isEmpty() && options.statusGiven && command != QLatin1String("monitor")) {
    problem = QStringLiteral("--status belongs to monitor");
  }
  if (problem.isEmpty() && !options.device.isEmpty() &&
      (station || command == QLatin1String("monitor"))) {
    problem = QStringLiteral("--device does not go with %1").arg(command);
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

// "hidraw2" before "hidraw10": runs of digits compare by value.
bool NaturalLess(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a.at(i).isDigit() && b.at(j).isDigit()) {
      qsizetype ei = i, ej = j;
      while (ei < a.size() && a.at(ei).isDigit()) ++ei;
      while (ej < b.size() && b.at(ej).isDigit()) ++ej;
      QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
      while (da.size() > 1 && da.front() == u'0') da = da.mid(1);
      while (db.size() > 1 && db.front() == u'0') db = db.mid(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (const int c = da.compare(db); c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (a.at(i) != b.at(j)) return a.at(i) < b.at(j);
    ++i;
    ++j;
  }
  return (a.size() - i) < (b.size() - j);
}

// Arrivals and removals, kept in order until the tool looks at them.
class DeviceWatch : public QObject {
 public:
  struct Change {
    DeviceChangeEvent::Kind kind;
    QString path;
  };

  bool event(QEvent* e) override {
    if (e->type() != DeviceChangeEvent::EventType()) return QObject::event(e);
    const auto* change = static_cast<DeviceChangeEvent*>(e);
    changes.push_back({change->kind(), change->path()});
    // Nodes are reused: a new arrival on a removed path is a new interface.
    if (change->kind() == DeviceChangeEvent::RemoveComplete) {
      removed.insert(change->path());
    } else {
      removed.remove(change->path());
    }
    return true;
  }

  std::deque<Change> changes;
  QSet<QString> removed;
};

bool IsPairableReceiver(const HidInterfaceIdentity& identity) {
  return identity.vendorId == ReceiverVendorId && identity.usage == kReceiverUsage &&
         ReceiverFamilyOf(identity.usagePage) != ReceiverFamily::None;
}

bool IsAnyReceiver(const HidInterfaceIdentity& identity) {
  return IsPairableReceiver(identity) ||
         (identity.vendorId == ReceiverVendorId && identity.productId == FfaReceiverProductId &&
          identity.usagePage == 0xFFA0);
}

// Results go to standard output, as text or as one JSON object a line; errors to standard
// error as text, or to standard output as {"error", "code"} objects for scripts.
class Printer {
 public:
  Printer(bool json, QTextStream& out, QTextStream& err) : json_(json), out_(out), err_(err) {}

  bool Json() const { return json_; }
  // Progress for people (count-downs, prompts): text mode only.
  void Progress(const QString& line) {
    if (json_) return;
    out_ << line << Qt::endl;
  }
  void Result(const QString& text, const QJsonObject& object) {
    if (json_) {
      JsonLine(object);
    } else {
      out_ << text << Qt::endl;
    }
  }
  // A problem that does not end the command (a station goes on with the next receiver).
  void Warning(const QString& message) {
    if (json_) return;
    err_ << "duetctl: " << message << Qt::endl;
  }
  int Error(int code, const QString& message) {
    if (json_) {
      JsonLine({{"error", message}, {"code", code}});
    } else {
      err_ << "duetctl: " << message << Qt::endl;
    }
    return code;
  }
  bool OutputBroken() const { return out_.status() != QTextStream::Ok; }

 private:
  void JsonLine(const QJsonObject& object) {
    out_ << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << Qt::endl;
  }

  bool json_;
  QTextStream& out_;
  QTextStream& err_;
};

QString CsvField(const QString& text) {
  if (!text.contains(QRegularExpression(QStringLiteral("[\",\r\n]")))) return text;
  QString quoted = text;
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

// ISO 8601 with the local offset written out ("+01:00", and "+00:00" rather than "Z").
QString LocalTimestamp(const QDateTime& time) {
  const int offset = time.offsetFromUtc();
  const int minutes = std::abs(offset) / 60;
  return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
         QStringLiteral("%1:%2")
             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The station's CSV log. Every row is appended with one write and flushed to the disk; a
// row that could not be written whole is cut off again, so the file only ever holds whole
// rows.
class StationLog {
 public:
  static QStringList Header() {
    return {"time",
            "node",
            "vendor",
            "product",
            "usage_page",
            "mouse_id_before",
            "keyboard_id_before",
            "mouse_id_after",
            "keyboard_id_after",
            "angle",
            "mouse",
            "keyboard"};
  }

  bool Open(const QString& path, QString* error) {
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
      *error = QStringLiteral("cannot open the log %1: %2").arg(path, file_.errorString());
      return false;
    }
    headerNeeded_ = file_.size() == 0;
    return true;
  }
  bool IsOpen() const { return file_.isOpen(); }

  bool Append(const QStringList& fields, QString* error) {
    QByteArray bytes;
    const auto line = [](const QStringList& row) {
      QStringList cells;
      for (const QString& cell : row) cells.append(CsvField(cell));
      return (cells.join(u',') + QStringLiteral("\r\n")).toUtf8();
    };
    if (headerNeeded_) bytes = line(Header());
    bytes += line(fields);
    const qint64 before = file_.isSequential() ? 0 : file_.size();
    const bool written = file_.write(bytes) == bytes.size() && ::fsync(file_.handle()) == 0;
    if (!written) {
      *error = QStringLiteral("cannot write to the log %1: %2")
                   .arg(file_.fileName(), file_.errorString());
      // Cut a partly written row off again: the next reader sees whole rows only.
      if (!file_.isSequential()) file_.resize(before);
      return false;
    }
    headerNeeded_ = false;
    return true;
  }

 private:
  QFile file_;
  bool headerNeeded_ = false;
};

// duetctl --simulate for station and monitor: receivers plugged one after another, whose
// devices come into range once their pairing is open, taken away again once done.
class SimulatedLine {
 public:
  SimulatedLine(SimHidPlatform& platform, uint16_t page, std::function<int64_t()> nowMs,
                bool monitor)
      : platform_(platform), page_(page), nowMs_(std::move(nowMs)), monitor_(monitor) {
    nextPlugAt_ = nowMs_() + kLinePlugDelayMs;
  }

  void Advance() {
    const int64_t now = nowMs_();
    if (plugged_.isEmpty()) {
      if (now < nextPlugAt_) return;
      plugged_ = platform_.PlugReceiver(page_);
      platform_.Receiver(plugged_)->UseClock(nowMs_);
      inRange_ = DeviceInRangeAfter(kLineInRangeMs);
      unplugAt_ = monitor_ ? now + kLineMonitorStayMs : -1;
      return;
    }
    if (unplugAt_ >= 0 && now >= unplugAt_) {
      platform_.Unplug(plugged_);
      plugged_.clear();
      nextPlugAt_ = now + kLinePlugDelayMs;
      return;
    }
    inRange_.Advance(*platform_.Receiver(plugged_), now);
  }

  // The station is done with the receiver: the operator takes it away.
  void Done(const QString& path) {
    if (path == plugged_ && unplugAt_ < 0) unplugAt_ = nowMs_() + kLineUnplugDelayMs;
  }

 private:
  SimHidPlatform& platform_;
  uint16_t page_;
  std::function<int64_t()> nowMs_;
  bool monitor_;
  QString plugged_;
  int64_t nextPlugAt_ = 0;
  int64_t unplugAt_ = -1;
  DeviceInRangeAfter inRange_{kLineInRangeMs};
};

// What happened to one kind on one receiver at the station.
struct KindOutcome {
  bool attempted = false;
  QString outcome;  // paired, failed, timed out, receiver removed, interrupted
};

class Tool {
 public:
  Tool(const Options& options, Printer& printer, const DuetctlClock& clock,
       ReceiverModel* simulated, SimulatedLine* line)
      : options_(options), print_(printer), clock_(clock), simulated_(simulated), line_(line) {}

  int Run() {
    const QString& command = options_.words.first();
    if (command == QLatin1String("list")) return List();
    if (command == QLatin1String("station")) return Station();
    if (command == QLatin1String("monitor")) return Monitor();
    // Check what the user typed before touching any receiver.
    uint32_t id = 0;
    int angleCode = 0;
    if (command == QLatin1String("write-id") && !ParseReceiverId(options_.words.at(2), &id)) {
      return print_.Error(kExitUsage,
                          QStringLiteral("\"%1\" is not a receiver ID: give a whole number from 0 "
                                         "to 4294967295, or from -2147483648 to -1")
                              .arg(options_.words.at(2)));
    }
    if (command == QLatin1String("angle") && !AngleCode(options_.words.at(1), &angleCode)) {
      return print_.Error(
          kExitUsage, QStringLiteral("the angle is one of 0, 90, 180 or 270 degrees, not \"%1\"")
                          .arg(options_.words.at(1)));
    }
    if (const int selected = SelectReceiver(); selected != kExitSuccess) return selected;
    // A first-generation receiver serves a mouse only: say so before a frame goes out.
    if (ReceiverFamilyOf(usagePage_) == ReceiverFamily::FirstGeneration &&
        options_.words.size() > 1 && options_.words.at(1) == QLatin1String("keyboard")) {
      return print_.Error(kExitFailure,
                          QStringLiteral("a first-generation receiver (FF01) pairs mice only: "
                                         "it has no keyboard to %1")
                              .arg(command == QLatin1String("pair") ? "pair" : "hold an ID for"));
    }
    HidLockAttempt lock = CurrentHidPlatform().TryLockInterface(path_);
    if (lock.busy) return Busy();
    CurrentHidPlatform().RegisterArrivalNotification(&watch_);
    if (command == QLatin1String("read-id")) return ReadId();
    if (command == QLatin1String("write-id")) return WriteId(id);
    if (command == QLatin1String("angle")) return Angle(angleCode);
    if (command == QLatin1String("status")) return Status();
    return Pair();
  }

 private:
  static bool AngleCode(const QString& text, int* code) {
    const qsizetype index = kAngles.indexOf(text);
    if (index < 0) return false;
    *code = static_cast<int>(index);
    return true;
  }

  bool Mouse() const { return options_.words.at(1) == QLatin1String("mouse"); }
  QString Kind() const { return options_.words.at(1); }
  static QString KindName(uint8_t kind) {
    return kind == kDeviceKindMouse ? QStringLiteral("mouse") : QStringLiteral("keyboard");
  }

  int Busy() const {
    return print_.Error(kExitFailure, QStringLiteral("receiver busy: another program is pairing"));
  }

  bool Cancelled() const {
    return (clock_.cancelled && clock_.cancelled()) || print_.OutputBroken();
  }

  // Sleeps, a slice at a time, while device changes arrive and the simulated line moves;
  // returns early when the user asks to stop.
  void Wait(int ms) {
    const int64_t end = clock_.nowMs() + ms;
    while (!Cancelled()) {
      const int64_t left = end - clock_.nowMs();
      if (left <= 0) break;
      clock_.sleepMs(static_cast<int>(std::min<int64_t>(left, kWaitSliceMs)));
      QCoreApplication::processEvents();
      if (line_ != nullptr) {
        line_->Advance();
        QCoreApplication::processEvents();
      }
    }
  }

  bool Gone(const QString& path) {
    QCoreApplication::processEvents();
    return watch_.removed.contains(path) ||
           !GetHidDeviceInfo(path, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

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
    std::stable_sort(paths.begin(), paths.end(), NaturalLess);
    int listed = 0;
    for (const QString& path : paths) {
      uint16_t vendor = 0, product = 0, page = 0, usage = 0;
      if (!GetHidDeviceInfo(path, &vendor, &product, &page, &usage, nullptr)) continue;
      // One node may hold several top-level collections; --all shows each on its own line.
      std::vector<HidCollectionUsage> collections = {{page, usage}};
      if (options_.all && !GetHidDeviceCollections(path, &collections)) continue;
      for (const HidCollectionUsage& collection : collections) {
        print_.Result(QStringLiteral("%1  vendor %2  product %3  usage page %4  usage %5")
                          .arg(path, Hex4(vendor), Hex4(product), Hex4(collection.usagePage),
                               Hex4(collection.usage)),
                      QJsonObject{{"node", path},
                                  {"vendor", Hex4(vendor)},
                                  {"product", Hex4(product)},
                                  {"usagePage", Hex4(collection.usagePage)},
                                  {"usage", Hex4(collection.usage)}});
      }
      ++listed;
    }
    if (listed == 0) {
      return print_.Error(kExitFailure, options_.all ? QStringLiteral("no HID interface found")
                                                     : QStringLiteral("no receiver found"));
    }
    return kExitSuccess;
  }

  int SelectReceiver() {
    if (!options_.device.isEmpty()) {
      path_ = options_.device;
      const bool file = path_.startsWith(u'/');
      if (file && !QFileInfo::exists(path_)) {
        return print_.Error(kExitFailure, QStringLiteral("%1 does not exist").arg(path_));
      }
      if (!GetHidDeviceInfo(path_, nullptr, nullptr, &usagePage_, nullptr, nullptr)) {
        return print_.Error(
            kExitFailure,
            QStringLiteral("%1 is not a HID node: name a receiver's hidraw node (duetctl list "
                           "shows them)")
                .arg(path_));
      }
    } else {
      QStringList found;
      const int32_t vendors[] = {ReceiverVendorId, -1};
      const int32_t usages[] = {kReceiverUsage, -1};
      FindHidDevicesByLists(&found, vendors, nullptr, kReceiverUsagePages, usages);
      std::stable_sort(found.begin(), found.end(), NaturalLess);
      if (found.isEmpty()) {
        QString message = QStringLiteral("no receiver found");
        if (CountFfa0Receivers() > 0) {
          message += QStringLiteral(
              " (only a receiver of usage page FFA0, which its own configuration program "
              "serves)");
        }
        return print_.Error(
            kExitFailure,
            message +
                QStringLiteral(". Plug in the receiver, or name its node with --device PATH."));
      }
      if (found.size() > 1) {
        return print_.Error(kExitFailure,
                            QStringLiteral("several receivers found: %1. Choose one with "
                                           "--device PATH.")
                                .arg(found.join(QStringLiteral(", "))));
      }
      path_ = found.first();
      if (!GetHidDeviceInfo(path_, nullptr, nullptr, &usagePage_, nullptr, nullptr)) {
        return print_.Error(kExitFailure,
                            QStringLiteral("the receiver at %1 went away").arg(path_));
      }
    }
    if (ReceiverFamilyOf(usagePage_) == ReceiverFamily::None) {
      // Report-3 frames mean something else to other devices; never send them blindly.
      return print_.Error(kExitFailure,
                          QStringLiteral("%1 has usage page %2, not a receiver this tool drives "
                                         "(FF01, FF02, FF03)")
                              .arg(path_, Hex4(usagePage_)));
    }
    return kExitSuccess;
  }

  int TransferFailed(const QString& what) {
    const int error = CurrentHidPlatform().LastOpenError();
    if (error == EACCES || error == EPERM) {
      return print_.Error(
          kExitFailure,
          QStringLiteral("permission denied on %1: this user may not open the receiver's node. "
                         "The udev rule installed with Duet gives the logged-in user access to "
                         "it; install the rule, re-plug the receiver and try again.")
              .arg(path_));
    }
    if (Gone(path_)) return print_.Error(kExitFailure, QStringLiteral("receiver unplugged"));
    return print_.Error(kExitFailure, QStringLiteral("could not %1: the receiver at %2 did not "
                                                     "answer")
                                          .arg(what, path_));
  }

  int ReadId() {
    uint32_t id = 0;
    const bool read = Mouse() ? ReadMouseId(path_, &id) : ReadKeyboardId(path_, &id);
    if (!read) return TransferFailed(QStringLiteral("read the %1 ID").arg(Kind()));
    print_.Result(Kind() + QStringLiteral(" ID: ") + IdText(id),
                  QJsonObject{{"node", path_}, {"kind", Kind()}, {"id", qint64(id)}});
    return kExitSuccess;
  }

  int WriteId(uint32_t id) {
    const bool sent = Mouse() ? WriteMouseId(path_, id) : WriteKeyboardId(path_, id);
    if (!sent) return TransferFailed(QStringLiteral("write the %1 ID").arg(Kind()));
    // A write has no reply: only reading the ID back says the receiver kept it.
    uint32_t back = 0;
    const bool read = Mouse() ? ReadMouseId(path_, &back) : ReadKeyboardId(path_, &back);
    if (!read) {
      return print_.Error(kExitFailure,
                          QStringLiteral("the %1 ID was sent, but reading it back failed: it may "
                                         "not have been kept")
                              .arg(Kind()));
    }
    if (back != id) {
      return print_.Error(kExitFailure,
                          QStringLiteral("the receiver did not keep the %1 ID: it reads %2")
                              .arg(Kind(), IdText(back)));
    }
    print_.Result(Kind() + QStringLiteral(" ID written: ") + IdText(id),
                  QJsonObject{{"node", path_}, {"kind", Kind()}, {"id", qint64(id)}});
    return kExitSuccess;
  }

  int Angle(int code) {
    if (!SetSensorAngle(path_, code)) return TransferFailed(QStringLiteral("set the angle"));
    print_.Result(QStringLiteral("sensor angle set to %1°").arg(options_.words.at(1)),
                  QJsonObject{{"node", path_}, {"angle", options_.words.at(1).toInt()}});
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

  // The pairing state of one receiver as text lines and as an object; false when it did not
  // answer.
  static bool ReadStatus(const QString& path, uint16_t page, QStringList& lines,
                         QJsonObject& object) {
    object.insert("node", path);
    object.insert("usagePage", Hex4(page));
    if (ReceiverFamilyOf(page) == ReceiverFamily::FirstGeneration) {
      uint16_t value = 0;
      if (!GetV1PairStatus(path, &value)) return false;
      lines << QStringLiteral("pairing: %1")
                   .arg(value != 0 ? QStringLiteral("open (%1)").arg(value) : "closed");
      object.insert("pairing", value != 0 ? "open" : "closed");
      object.insert("value", value);
      uint32_t id = 0;
      if (ReadMouseId(path, &id)) {
        lines << QStringLiteral("mouse ID: ") + IdText(id);
        object.insert("mouseId", qint64(id));
      }
      return true;
    }
    uint8_t status = 0;
    if (!GetPairStatus(path, &status)) return false;
    const QString mouse = StateName(DecodePairState(status, kDeviceKindMouse));
    const QString keyboard = StateName(DecodePairState(status, kDeviceKindKeyboard));
    lines << "mouse: " + mouse << "keyboard: " + keyboard
          << "status byte: 0x" +
                 QStringLiteral("%1").arg(status, 2, 16, QLatin1Char('0')).toUpper();
    object.insert("mouse", mouse);
    object.insert("keyboard", keyboard);
    object.insert("statusByte", status);
    return true;
  }

  int Status() {
    QStringList lines{path_ + QStringLiteral("  usage page ") + Hex4(usagePage_)};
    QJsonObject object;
    if (!ReadStatus(path_, usagePage_, lines, object)) {
      return TransferFailed(QStringLiteral("read status"));
    }
    print_.Result(lines.join(u'\n'), object);
    return kExitSuccess;
  }

  int Pair() {
    PairSession session;
    session.devicePath = path_;
    session.family = ReceiverFamilyOf(usagePage_);
    session.deviceKind = Mouse() ? kDeviceKindMouse : kDeviceKindKeyboard;
    if (!StartPairSession(session)) return TransferFailed(QStringLiteral("start pairing"));
    print_.Progress(QStringLiteral("Pairing a %1 on %2: switch the %1 on near the receiver.")
                        .arg(Kind(), path_));
    const int64_t start = clock_.nowMs();
    for (int left = options_.timeoutSeconds; left > 0; --left) {
      print_.Progress(QStringLiteral("%1 s").arg(left));
      Wait(1000);
      if (Gone(path_)) return print_.Error(kExitFailure, QStringLiteral("receiver unplugged"));
      if (Cancelled()) {
        AbortPairSession(session);
        return print_.Error(kExitFailure,
                            QStringLiteral("pairing cancelled; the receiver has left pairing "
                                           "mode"));
      }
      if (simulated_ != nullptr && clock_.nowMs() - start >= kSimulatedArrivalMs) {
        simulated_->BringIntoRange(session.deviceKind);
      }
      switch (TickPairSession(session)) {
        case PairDecision::Paired:
          print_.Result(QStringLiteral("Paired: %1 ID %2").arg(Kind(), IdText(session.pairedId)),
                        QJsonObject{{"node", path_},
                                    {"kind", Kind()},
                                    {"result", "paired"},
                                    {"id", qint64(session.pairedId)}});
          return kExitSuccess;
        case PairDecision::Failed:
          AbortPairSession(session);
          return print_.Error(kExitFailure,
                              QStringLiteral("pairing failed: the receiver stopped pairing "
                                             "before a %1 paired")
                                  .arg(Kind()));
        case PairDecision::KeepPolling:
        case PairDecision::Reopen:
          break;
      }
    }
    if (Gone(path_)) return print_.Error(kExitFailure, QStringLiteral("receiver unplugged"));
    AbortPairSession(session);
    return print_.Error(kExitFailure, QStringLiteral("pairing failed: no %1 paired within %2 s")
                                          .arg(Kind())
                                          .arg(options_.timeoutSeconds));
  }

  static bool Identify(const QString& path, HidInterfaceIdentity& identity) {
    return GetHidDeviceInfo(path, &identity.vendorId, &identity.productId, &identity.usagePage,
                            &identity.usage, &identity.versionNumber);
  }

  // Receivers present now, of the pairing families and (for monitor) of page FFA0.
  static QStringList PresentReceivers(bool ffaToo) {
    QStringList paths;
    const int32_t vendors[] = {ReceiverVendorId, -1};
    const int32_t usages[] = {kReceiverUsage, -1};
    FindHidDevicesByLists(&paths, vendors, nullptr, kReceiverUsagePages, usages);
    if (ffaToo) {
      const int32_t ffaProducts[] = {FfaReceiverProductId, -1};
      const int32_t ffaPages[] = {0xFFA0, -1};
      FindHidDevicesByLists(&paths, vendors, ffaProducts, ffaPages, nullptr);
    }
    std::stable_sort(paths.begin(), paths.end(), NaturalLess);
    return paths;
  }

  static QJsonValue IdValue(const std::optional<uint32_t>& id) {
    return id ? QJsonValue(qint64(*id)) : QJsonValue();
  }
  static QString IdCell(const std::optional<uint32_t>& id) {
    return id ? QString::number(*id) : QString();
  }

  // One receiver at the station, from its arrival to its row.
  struct StationReceiver {
    QDateTime time;
    QString path;
    HidInterfaceIdentity identity;
    std::optional<uint32_t> mouseBefore, keyboardBefore, mouseAfter, keyboardAfter;
    KindOutcome mouse, keyboard;
    bool removed = false;
    bool interrupted = false;
    bool Paired() const {
      return (mouse.attempted || keyboard.attempted) &&
             (!mouse.attempted || mouse.outcome == QLatin1String("paired")) &&
             (!keyboard.attempted || keyboard.outcome == QLatin1String("paired"));
    }
  };

  QString PairKind(const QString& path, ReceiverFamily family, uint8_t kind) {
    PairSession session;
    session.devicePath = path;
    session.family = family;
    session.deviceKind = kind;
    if (!StartPairSession(session)) {
      if (Gone(path)) return QStringLiteral("receiver removed");
      print_.Warning(QStringLiteral("%1 did not take the %2 pairing").arg(path, KindName(kind)));
      return QStringLiteral("failed");
    }
    // The wizard sends the angle once pairing is open.
    int angleCode = 0;
    if (kind == kDeviceKindMouse && AngleCode(options_.angle, &angleCode)) {
      SetSensorAngle(path, angleCode);
    }
    print_.Progress(
        QStringLiteral("Pairing the %1: switch it on near the receiver.").arg(KindName(kind)));
    for (int left = options_.timeoutSeconds; left > 0; --left) {
      print_.Progress(QStringLiteral("%1 s").arg(left));
      Wait(1000);
      if (Gone(path)) return QStringLiteral("receiver removed");
      if (Cancelled()) {
        AbortPairSession(session);
        return QStringLiteral("interrupted");
      }
      switch (TickPairSession(session)) {
        case PairDecision::Paired:
          return QStringLiteral("paired");
        case PairDecision::Failed:
          AbortPairSession(session);
          return QStringLiteral("failed");
        case PairDecision::KeepPolling:
        case PairDecision::Reopen:
          break;
      }
    }
    if (Gone(path)) return QStringLiteral("receiver removed");
    AbortPairSession(session);
    return QStringLiteral("timed out");
  }

  StationReceiver Serve(const QString& path, bool wantMouse, bool wantKeyboard) {
    StationReceiver r;
    r.time = QDateTime::currentDateTime();
    r.path = path;
    Identify(path, r.identity);
    const ReceiverFamily family = ReceiverFamilyOf(r.identity.usagePage);
    const bool keyboardToo = wantKeyboard && family == ReceiverFamily::Current;
    if (!wantMouse && family == ReceiverFamily::FirstGeneration) {
      print_.Warning(QStringLiteral("%1 is a first-generation receiver (FF01), which pairs mice "
                                    "only: nothing to pair")
                         .arg(path));
    }
    print_.Progress(QStringLiteral("Receiver %1 (usage page %2) arrived.")
                        .arg(path, Hex4(r.identity.usagePage)));
    HidLockAttempt lock = CurrentHidPlatform().TryLockInterface(path);
    if (lock.busy) {
      print_.Warning(QStringLiteral("%1: receiver busy: another program is pairing").arg(path));
      r.mouse = {wantMouse, QStringLiteral("failed")};
      r.keyboard = {keyboardToo, keyboardToo ? QStringLiteral("failed") : QString()};
      return r;
    }
    const auto readIds = [&](std::optional<uint32_t>& mouse, std::optional<uint32_t>& keyboard) {
      uint32_t id = 0;
      if (ReadMouseId(path, &id)) mouse = id;
      if (family == ReceiverFamily::Current && ReadKeyboardId(path, &id)) keyboard = id;
    };
    readIds(r.mouseBefore, r.keyboardBefore);
    const auto run = [&](KindOutcome& outcome, uint8_t kind) {
      if (r.removed || r.interrupted) return;
      outcome.attempted = true;
      outcome.outcome = PairKind(path, family, kind);
      r.removed = outcome.outcome == QLatin1String("receiver removed");
      r.interrupted = outcome.outcome == QLatin1String("interrupted");
    };
    if (wantMouse) run(r.mouse, kDeviceKindMouse);
    if (keyboardToo) run(r.keyboard, kDeviceKindKeyboard);
    if (!r.removed) readIds(r.mouseAfter, r.keyboardAfter);
    return r;
  }

  QStringList Row(const StationReceiver& r) const {
    return {LocalTimestamp(r.time),
            r.path,
            Hex4(r.identity.vendorId),
            Hex4(r.identity.productId),
            Hex4(r.identity.usagePage),
            IdCell(r.mouseBefore),
            IdCell(r.keyboardBefore),
            IdCell(r.mouseAfter),
            IdCell(r.keyboardAfter),
            options_.angle,
            r.mouse.outcome,
            r.keyboard.outcome};
  }

  void PrintStationResult(const StationReceiver& r) {
    QStringList text{r.path, QStringLiteral("usage page ") + Hex4(r.identity.usagePage)};
    const auto kindText = [&](const char* name, const KindOutcome& kind,
                              const std::optional<uint32_t>& after) {
      if (!kind.attempted) return;
      QString part = QStringLiteral("%1 %2").arg(QLatin1String(name), kind.outcome);
      if (kind.outcome == QLatin1String("paired") && after) part += " ID " + IdText(*after);
      text << part;
    };
    kindText("mouse", r.mouse, r.mouseAfter);
    kindText("keyboard", r.keyboard, r.keyboardAfter);
    QJsonObject object{
        {"event", "receiver"},
        {"time", LocalTimestamp(r.time)},
        {"node", r.path},
        {"vendor", Hex4(r.identity.vendorId)},
        {"product", Hex4(r.identity.productId)},
        {"usagePage", Hex4(r.identity.usagePage)},
        {"mouseIdBefore", IdValue(r.mouseBefore)},
        {"keyboardIdBefore", IdValue(r.keyboardBefore)},
        {"mouseIdAfter", IdValue(r.mouseAfter)},
        {"keyboardIdAfter", IdValue(r.keyboardAfter)},
        {"angle", options_.angle.isEmpty() ? QJsonValue() : QJsonValue(options_.angle.toInt())},
        {"mouse", r.mouse.attempted ? QJsonValue(r.mouse.outcome) : QJsonValue()},
        {"keyboard", r.keyboard.attempted ? QJsonValue(r.keyboard.outcome) : QJsonValue()}};
    print_.Result(text.join(QStringLiteral("  ")), object);
  }

  // Takes the arrivals and removals seen so far into the queue of receivers to serve.
  void TakeChanges(std::deque<QString>& waiting) {
    while (!watch_.changes.empty()) {
      const DeviceWatch::Change change = watch_.changes.front();
      watch_.changes.pop_front();
      std::erase(waiting, change.path);
      HidInterfaceIdentity identity;
      if (change.kind == DeviceChangeEvent::Arrival && Identify(change.path, identity) &&
          IsPairableReceiver(identity)) {
        waiting.push_back(change.path);
      }
    }
  }

  int Station() {
    StationLog log;
    if (!options_.log.isEmpty()) {
      QString error;
      if (!log.Open(options_.log, &error)) return print_.Error(kExitFailure, error);
    }
    const bool both = !options_.mouse && !options_.keyboard;
    const bool wantMouse = both || options_.mouse;
    const bool wantKeyboard = both || options_.keyboard;
    CurrentHidPlatform().RegisterArrivalNotification(&watch_);
    // Receivers already plugged in when the station starts are served first.
    std::deque<QString> waiting;
    for (const QString& path : PresentReceivers(false)) waiting.push_back(path);
    print_.Progress(QStringLiteral("Station ready: plug in a receiver. Ctrl-C ends the station."));

    int done = 0, paired = 0;
    int code = kExitSuccess;
    while (!Cancelled()) {
      QCoreApplication::processEvents();
      TakeChanges(waiting);
      if (waiting.empty()) {
        Wait(kWaitSliceMs);
        continue;
      }
      const QString path = waiting.front();
      waiting.pop_front();
      HidInterfaceIdentity identity;
      if (watch_.removed.contains(path) || !Identify(path, identity)) continue;

      const StationReceiver r = Serve(path, wantMouse, wantKeyboard);
      PrintStationResult(r);
      ++done;
      if (r.Paired()) ++paired;
      if (log.IsOpen()) {
        QString error;
        if (!log.Append(Row(r), &error)) {
          code = print_.Error(kExitFailure, error);
          break;
        }
      }
      if (r.interrupted) {
        code = kExitFailure;
        break;
      }
      if (r.removed) continue;
      if (line_ != nullptr) line_->Done(path);
      print_.Progress(QStringLiteral("Unplug the receiver %1.").arg(path));
      while (!Cancelled() && !watch_.removed.contains(path)) Wait(kWaitSliceMs);
    }
    print_.Result(
        QStringLiteral("receivers done: %1, paired: %2, failed: %3")
            .arg(done)
            .arg(paired)
            .arg(done - paired),
        QJsonObject{
            {"event", "summary"}, {"done", done}, {"paired", paired}, {"failed", done - paired}});
    return code;
  }

  void PrintDevice(const char* event, const QString& path, const HidInterfaceIdentity& id) {
    print_.Result(QStringLiteral("%1 %2  vendor %3  product %4  usage page %5")
                      .arg(QLatin1String(event), path, Hex4(id.vendorId), Hex4(id.productId),
                           Hex4(id.usagePage)),
                  QJsonObject{{"event", event},
                              {"node", path},
                              {"vendor", Hex4(id.vendorId)},
                              {"product", Hex4(id.productId)},
                              {"usagePage", Hex4(id.usagePage)}});
  }

  void PrintStatuses(const QMap<QString, HidInterfaceIdentity>& present) {
    for (auto it = present.cbegin(); it != present.cend(); ++it) {
      if (!IsPairableReceiver(it.value())) continue;
      QStringList lines;
      QJsonObject object{{"event", "status"}};
      // Another program's pairing owns the receiver: our frames would mix with its replies.
      HidLockAttempt lock = CurrentHidPlatform().TryLockInterface(it.key());
      if (lock.busy) {
        object.insert("node", it.key());
        object.insert("error", "receiver busy: another program is pairing");
        print_.Result(
            QStringLiteral("status %1  receiver busy: another program is pairing").arg(it.key()),
            object);
      } else if (!ReadStatus(it.key(), it.value().usagePage, lines, object)) {
        object.insert("error", "did not answer");
        print_.Result(QStringLiteral("status %1  did not answer").arg(it.key()), object);
      } else {
        print_.Result(
            QStringLiteral("status %1  %2").arg(it.key(), lines.join(QStringLiteral("  "))),
            object);
      }
    }
  }

  int Monitor() {
    CurrentHidPlatform().RegisterArrivalNotification(&watch_);
    QMap<QString, HidInterfaceIdentity> present;
    for (const QString& path : PresentReceivers(true)) {
      HidInterfaceIdentity identity;
      if (!Identify(path, identity)) continue;
      present.insert(path, identity);
      PrintDevice("present", path, identity);
    }
    int64_t nextStatus = clock_.nowMs();
    while (!Cancelled()) {
      if (options_.statusGiven && clock_.nowMs() >= nextStatus) {
        PrintStatuses(present);
        nextStatus += int64_t{options_.statusSeconds} * 1000;
      }
      Wait(kWaitSliceMs);
      while (!watch_.changes.empty()) {
        const DeviceWatch::Change change = watch_.changes.front();
        watch_.changes.pop_front();
        if (change.kind == DeviceChangeEvent::RemoveComplete) {
          // The identity can no longer be read: report the one seen on arrival.
          if (const auto it = present.constFind(change.path); it != present.cend()) {
            PrintDevice("removed", change.path, it.value());
            present.remove(change.path);
          }
          continue;
        }
        HidInterfaceIdentity identity;
        if (Identify(change.path, identity) && IsAnyReceiver(identity)) {
          present.insert(change.path, identity);
          PrintDevice("arrived", change.path, identity);
        }
      }
    }
    return kExitSuccess;
  }

  const Options& options_;
  Printer& print_;
  const DuetctlClock& clock_;
  ReceiverModel* simulated_;
  SimulatedLine* line_;
  DeviceWatch watch_;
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
  // Scripts asking for JSON get their usage error as JSON, even when --json came after
  // the mistake.
  const bool json = options.json || arguments.contains(QLatin1String("--json"));
  Printer printer(json, out, err);
  int code = kExitUsage;
  if (!problem.isEmpty()) {
    printer.Error(kExitUsage, problem);
    if (!json) err << Qt::endl << kUsage;
  } else {
    SimHidPlatform simulation;
    HidPlatform* base = &hardware;
    ReceiverModel* simulated = nullptr;
    std::unique_ptr<SimulatedLine> line;
    if (!options.simulate.isEmpty()) {
      const uint16_t page = options.simulate.toUShort(nullptr, 16);
      const QString& command = options.words.first();
      if (command == QLatin1String("station") || command == QLatin1String("monitor")) {
        line = std::make_unique<SimulatedLine>(simulation, page, clock.nowMs,
                                               command == QLatin1String("monitor"));
      } else {
        const QString path = simulation.PlugReceiver(page);
        simulated = simulation.Receiver(path);
        simulated->UseClock(clock.nowMs);
      }
      base = &simulation;
    }
    FrameTrace trace(*base, err);
    PlatformScope scope(options.trace ? static_cast<HidPlatform&>(trace) : *base);
    code = Tool(options, printer, clock, simulated, line.get()).Run();
  }
  out.flush();
  err.flush();
  if (out.status() != QTextStream::Ok) {
    // A full disk or a reader that went away: the results did not arrive, so this is no
    // success whatever the command did.
    err << "duetctl: cannot write the output (disk full, or the reading end closed)" << Qt::endl;
    return kExitFailure;
  }
  return code;
}

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) {
  stopRequested = 1;
}

}  // namespace

DuetctlClock SystemClock() {
  // A closed terminal (SIGHUP) or a reader that went away (SIGPIPE) ends a command the way
  // Ctrl-C does, so that a pairing under way is stopped on the receiver rather than the
  // program dying with the receiver still pairing.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, RequestStop);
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
