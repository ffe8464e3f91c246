#include "Duetctl.h"

#include <unistd.h>

#include <QFile>
#include <csignal>
#include <memory>

#include "DbUrl.h"
#include "Dispatch.h"
#include "DuetVersion.h"
#include "Format.h"
#include "FrameTrace.h"
#include "Options.h"
#include "Printer.h"
#include "SimHidPlatform.h"
#include "SimulatedLine.h"
#include "Tool.h"

namespace {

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

bool WritesToTerminal(const QTextStream& stream) {
  const auto* file = qobject_cast<const QFile*>(stream.device());
  return file != nullptr && ::isatty(file->handle()) == 1;
}

}  // namespace

int RunDuetctl(const QStringList& arguments, HidPlatform& hardware, QTextStream& out,
               QTextStream& err, const DuetctlClock& clock) {
  // A full disk or a reader that went away: the results did not arrive, so this is no
  // success whatever the command did.
  const auto outputLost = [&] {
    if (out.status() == QTextStream::Ok) return false;
    err << "duetctl: cannot write the output (disk full, or the reading end closed)" << Qt::endl;
    return true;
  };
  Options options;
  QString problem = ParseOptions(arguments, options);
  if (problem.isEmpty() && (options.help || options.version)) {
    // The help is for people, in JSON too; the version is what a script may ask.
    if (options.help) {
      out << kUsage;
    } else if (options.json) {
      out << JsonLine({{"program", "duetctl"}, {"version", QString::fromLatin1(kDuetVersion)}})
          << '\n';
    } else {
      out << QString::fromStdString(VersionLine("duetctl")) << '\n';
    }
    out.flush();
    return outputLost() ? kExitFailure : kExitSuccess;
  }
  if (problem.isEmpty()) problem = CheckCommand(options);
  // Scripts asking for JSON get their usage error as JSON, even when --json came after
  // the mistake.
  const bool json = options.json || arguments.contains(QLatin1String("--json"));
  Printer printer(json, out, err);
  if (const QString command = CommandOf(options); !command.isEmpty()) {
    printer.Name("command", command);
  }
  if (const QString kind = KindOf(options); !kind.isEmpty()) printer.Name("kind", kind);
  if (!options.device.isEmpty()) printer.Name("node", options.device);
  const auto stopSignal = [&clock] { return clock.stopSignal ? clock.stopSignal() : 0; };
  printer.QuietWhen([&stopSignal] { return stopSignal() == SIGPIPE; });
  // A count-down in place would mix with the frames of --trace on the terminal.
  printer.CountDownInPlace(WritesToTerminal(err) && !options.trace);
  printer.OnTerminal(WritesToTerminal(out), WritesToTerminal(err));
  // What a station or a monitor says is read later from a log or a scrolled terminal, as
  // the events of tools that watch are: every line carries its time. A usage error is not
  // theirs yet.
  if (const QString command = CommandOf(options);
      problem.isEmpty() &&
      (command == QLatin1String("station") || command == QLatin1String("monitor"))) {
    printer.TimeEachLine(true);
  }
  int code = kExitUsage;
  QString unused;
  if (RecordDb db; problem.isEmpty() && !options.db.isEmpty() &&
                   ParseRecordDb(options.db, &db, &unused) && db.secret) {
    printer.Notice(
        QStringLiteral("the password in --db shows in the process list, where anyone on this "
                       "machine can read it, and stays in the shell's history: keep it in "
                       "~/.pgpass (or the file PGPASSFILE names), in a service=NAME entry of "
                       "~/.pg_service.conf (or PGSERVICEFILE), or in PGPASSWORD"),
        false);
  }
  if (!problem.isEmpty()) {
    printer.Error(kExitUsage, problem);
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
      } else if (command != QLatin1String("report") && command != QLatin1String("send")) {
        const QString path = simulation.PlugReceiver(page);
        simulated = simulation.Receiver(path);
        simulated->UseClock(clock.nowMs);
      }
      base = &simulation;
    }
    std::mutex errorLock;
    FrameTrace trace(*base, err, errorLock);
    PlatformScope scope(options.trace ? static_cast<HidPlatform&>(trace) : *base);
    // Every transfer goes through the channel of its receiver, on that channel's worker,
    // where a receiver that takes its time holds no one else; the channels are made by the
    // commands, after the platform is in place, and gone with the tool, before it goes.
    Tool tool(options, printer, clock, errorLock, simulated, line.get());
    code = RunCommand(tool);
  }
  // What was wrong is said in one line; the help is one command away, not in the way.
  if (code == kExitUsage && !json) err << kUsageHint << Qt::endl;
  out.flush();
  err.flush();
  const int signal = stopSignal();
  // The reader went away: it has had all it wanted, and nobody waits for more words.
  if (signal == SIGPIPE) return kExitSignal + SIGPIPE;
  if (outputLost()) return kExitFailure;
  // Ended by a signal, as a shell reports a program that a signal ended: not a failure of
  // the command, and not a success either.
  return signal != 0 ? kExitSignal + signal : code;
}
