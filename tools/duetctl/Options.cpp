/*
 * Turns duetctl's arguments into an Options value in two passes. ParseOptions reads every
 * argument, checks each option's value on its own and collects the rest as words. CheckCommand
 * then checks those words against the command they name and refuses options that belong to another
 * command. Both return a usage message, or the empty text when all is well, and both stop at the
 * first problem. CommandOf and KindOf read the command and device kind back from the words, and
 * AngleCode turns an angle's text into the receiver's code.
 */
#include "Options.h"

#include "DbUrl.h"
#include "ReceiverFamily.h"
#include "Record.h"

// The commands and options listed here are the ones kCommands, ParseOptions and CheckCommand
// accept; -h is accepted too but is not shown.
const char kUsage[] =
    "Usage: duetctl [--device PATH] [--simulate FF01|FF02|FF03] [--trace] [--json] COMMAND\n"
    "\n"
    "Commands:\n"
    "  list [--all]                       the receivers (--all: every HID interface)\n"
    "  read-id mouse|keyboard             read the ID the receiver holds\n"
    "  write-id mouse|keyboard ID         write an ID: 0..4294967295, 0x0..0xFFFFFFFF\n"
    "                                     or -2147483648..-1\n"
    "  angle 0|90|180|270                 set the mouse's sensor angle\n"
    "  status                             show the receiver's pairing state\n"
    "  pair mouse|keyboard [--timeout S]  pair a device, waiting up to S seconds (15)\n"
    "  station [--mouse] [--keyboard] [--angle 0|90|180|270] [--timeout S] [--log FILE]\n"
    "          [--station NAME] [--db URL]\n"
    "                                     pair every receiver plugged in, one after the\n"
    "                                     other (mouse then keyboard, 15 s each), and keep\n"
    "                                     a record of each\n"
    "  monitor [--status S]               show receivers arriving and leaving (and their\n"
    "                                     pairing state every S seconds) until stopped\n"
    "  report [--db URL] [--csv] [--summary] [--station NAME] [--since TIME]\n"
    "         [--until TIME]\n"
    "                                     the stations' records, and a summary per\n"
    "                                     station and hour\n"
    "  send --db URL [--since TIME] [--until TIME] [--set-aside] [--station NAME]\n"
    "                                     send this machine's records to a server: those\n"
    "                                     of a time, or those set aside once the server\n"
    "                                     refused them\n"
    "\n"
    "Options:\n"
    "  --device PATH    the receiver to use (needed when several are present)\n"
    "  --simulate PAGE  use a simulated receiver of usage page FF01, FF02 or FF03;\n"
    "                   during pair, a device comes into range after 3 s; station and\n"
    "                   monitor get a line where a receiver arrives every few seconds\n"
    "  --trace          write every frame sent (>) and reply read (<) to standard error,\n"
    "                   one a line in hex; a frame's trailing zero bytes show as one …\n"
    "  --json           one JSON object per result, event, notice and error on standard\n"
    "                   output, and nothing else there\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "URL: sqlite:PATH or postgresql://USER@HOST/DATABASE[?PARAMETERS]. TIME: a date\n"
    "(2026-12-13), a date and time (2026-12-13T09:00) or a time back (30s, 30m, 8h,\n"
    "2d, 1w); --until takes what came before it.\n"
    "\n"
    "Results and events go to standard output; progress, count-downs, notices and\n"
    "errors to standard error. Station and monitor lines begin with the time.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error or a server setting that can\n"
    "never work; ended by a signal, 128 + its number (Ctrl-C: 130), after a pairing\n"
    "under way was stopped on the receiver.\n";

namespace {

// These are the upper bounds for --timeout and --status, one hour each; SecondsOption refuses any
// larger value.
constexpr int kMaxTimeoutSeconds = 3600;
constexpr int kMaxStatusSeconds = 3600;

// The order is the receiver's code: AngleCode returns the index, so "0" gives 0 and "270" gives 3.
const QStringList kAngles = {"0", "90", "180", "270"};
const QStringList kCommands = {"list", "read-id", "write-id", "angle",  "status",
                               "pair", "station", "monitor",  "report", "send"};
// These commands take mouse or keyboard as their second word, and KindOf reads the kind only for
// them.
const QStringList kKindCommands = {"read-id", "write-id", "pair"};

// "-x", but not "-" alone or a negative number (write-id takes -1).
bool IsShortOption(const QString& arg) {
  // For example, "-v" is an option, while "-" and "-5" become words.
  return arg.size() > 1 && arg.front() == u'-' && !arg.at(1).isDigit();
}

QString SecondsOption(const QString& name, const QString& value, int max, int* seconds) {
  bool ok = false;
  const int parsed = value.toInt(&ok);
  // toInt must succeed and the value must lie in 1..max, and a leading plus sign is refused. With
  // max 3600, "30" gives 30, while "0", "3601" and "+5" give the message and leave *seconds
  // unchanged.
  if (!ok || parsed < 1 || parsed > max || value.startsWith(u'+')) {
    return QStringLiteral("%1 takes whole seconds from 1 to %2, not \"%3\"")
        .arg(name)
        .arg(max)
        .arg(value);
  }
  *seconds = parsed;
  return QString();
}

}  // namespace

QString ParseOptions(const QStringList& arguments, Options& options) {
  // This is set by "--": every argument after it, even "-h" or "--json", is a word.
  bool optionsEnded = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    QString arg = arguments.at(i);
    if (optionsEnded || !arg.startsWith(QLatin1String("--"))) {
      // -h is the only short option accepted; any other "-x" before "--" is a usage error.
      if (arg == QLatin1String("-h") && !optionsEnded) {
        options.help = true;
      } else if (!optionsEnded && IsShortOption(arg)) {
        return QStringLiteral("unrecognized option '%1'").arg(arg);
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
    // A long option is split only when there is text before the '='. "--timeout=30" gives
    // "--timeout" and "30", and "--device=" gives an empty value that the checks below refuse.
    if (equals > 0) {
      value = arg.mid(equals + 1);
      arg.truncate(equals);
      hasValue = true;
    }
    // These options take a value, either after '=' or as the next argument.
    static const QStringList kWithValue = {"--device", "--simulate", "--timeout", "--angle",
                                           "--log",    "--status",   "--station", "--db",
                                           "--since",  "--until"};
    const bool needsValue = kWithValue.contains(arg);
    if (needsValue && !hasValue) {
      if (i + 1 >= arguments.size()) return QStringLiteral("%1 needs a value").arg(arg);
      // The next argument is taken whatever it looks like, so "--log --json" logs to a file named
      // "--json". When nothing follows, the option is refused.
      value = arguments.at(++i);
    } else if (!needsValue && hasValue) {
      // A flag written as "--json=1" is refused rather than ignored.
      return QStringLiteral("%1 takes no value").arg(arg);
    }
    // An option given twice keeps its last value, because each branch overwrites its field.
    if (arg == QLatin1String("--device")) {
      if (value.isEmpty()) return QStringLiteral("--device needs a path");
      options.device = value;
    } else if (arg == QLatin1String("--simulate")) {
      // Case is folded, so "ff02" is accepted and kept as "FF02".
      const QString page = value.toUpper();
      if (ReceiverFamilyOf(page) == ReceiverFamily::None) {
        return QStringLiteral("--simulate takes FF01, FF02 or FF03, not \"%1\"").arg(value);
      }
      options.simulate = page;
    } else if (arg == QLatin1String("--timeout")) {
      QString problem = SecondsOption(arg, value, kMaxTimeoutSeconds, &options.timeoutSeconds);
      if (!problem.isEmpty()) return problem;
      // timeoutGiven records that the option was present, so CheckCommand can refuse it on
      // commands other than pair and station even when its value equals the default.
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
    } else if (arg == QLatin1String("--station")) {
      if (value.trimmed().isEmpty()) return QStringLiteral("--station needs a name");
      // The name is trimmed before it is checked and stored, so a name made only of spaces is
      // refused and " line1 " is stored as "line1".
      if (const QString problem = StationNameProblem(value.trimmed()); !problem.isEmpty()) {
        return QStringLiteral("--station: %1").arg(problem);
      }
      options.station = value.trimmed();
    } else if (arg == QLatin1String("--db")) {
      RecordDb db;
      QString problem;
      // The URL is parsed here only to refuse a malformed one early; the text is stored as given,
      // not the parsed RecordDb.
      if (!ParseRecordDb(value, &db, &problem)) return problem;
      options.db = value;
    } else if (arg == QLatin1String("--since")) {
      if (value.isEmpty()) return QStringLiteral("--since needs a time");
      // Only emptiness is checked here; the time is stored as given.
      options.since = value;
    } else if (arg == QLatin1String("--until")) {
      if (value.isEmpty()) return QStringLiteral("--until needs a time");
      options.until = value;
    } else if (arg == QLatin1String("--set-aside")) {
      options.setAside = true;
    } else if (arg == QLatin1String("--csv")) {
      options.csv = true;
    } else if (arg == QLatin1String("--summary")) {
      options.summaryOnly = true;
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
    } else if (arg == QLatin1String("--version")) {
      options.version = true;
    } else {
      return QStringLiteral("unrecognized option '%1'").arg(arg);
    }
  }
  return QString();
}

QString CheckCommand(const Options& options) {
  // With no words there is no command, so nothing else is checked.
  if (options.words.isEmpty()) return QStringLiteral("no command given");
  const QString& command = options.words.first();
  // `count` words with the command's own, those after it as --help shows them.
  const auto expect = [&](qsizetype count, const char* takes = "") -> QString {
    // For read-id with count 2, "read-id" alone gives "read-id needs mouse or keyboard", and
    // "read-id mouse x" gives "unexpected argument 'x'".
    if (options.words.size() > count) {
      return QStringLiteral("unexpected argument '%1'").arg(options.words.at(count));
    }
    if (options.words.size() < count) {
      return QStringLiteral("%1 needs %2").arg(command, QLatin1String(takes));
    }
    return QString();
  };
  // KindOf is empty unless the second word is mouse or keyboard, so "pair tablet" passes the word
  // count but fails here.
  const auto kindOk = [&] { return !KindOf(options).isEmpty(); };
  QString problem;
  // The commands that take no words after their name.
  static const QStringList kBare = {"list", "status", "station", "monitor", "report"};
  // expect(1) only refuses extra words, because the command word itself is always present.
  if (kBare.contains(command)) {
    problem = expect(1);
  } else if (command == QLatin1String("read-id")) {
    problem = expect(2, "mouse or keyboard");
    if (problem.isEmpty() && !kindOk()) problem = QStringLiteral("read-id takes mouse or keyboard");
  } else if (command == QLatin1String("write-id")) {
    problem = expect(3, "mouse or keyboard, then an ID");
    if (problem.isEmpty() && !kindOk()) {
      problem = QStringLiteral("write-id takes mouse or keyboard");
    }
  } else if (command == QLatin1String("angle")) {
    // For angle, only the number of words is checked here.
    problem = expect(2, "an angle: 0, 90, 180 or 270");
  } else if (command == QLatin1String("pair")) {
    problem = expect(2, "mouse or keyboard");
    if (problem.isEmpty() && !kindOk()) problem = QStringLiteral("pair takes mouse or keyboard");
  } else if (command == QLatin1String("send")) {
    problem = expect(1);
    RecordDb db;
    QString ignored;
    // send works only with a PostgreSQL server, so a missing URL, one ParseRecordDb cannot read,
    // or any URL whose kind is not Postgres all give the same message.
    if (problem.isEmpty() && (options.db.isEmpty() || !ParseRecordDb(options.db, &db, &ignored) ||
                              db.kind != RecordDb::Kind::Postgres)) {
      problem = QStringLiteral("send needs --db URL: the PostgreSQL server to send records to");
    }
  } else {
    // An unknown command returns at once, before any option is checked against it.
    return QStringLiteral("unknown command '%1'").arg(command);
  }
  const bool station = command == QLatin1String("station");
  // From here each option is checked against the commands it belongs to. Each check runs only
  // while problem is empty, so the message returned is the first one found in this order.
  if (problem.isEmpty() && options.all && command != QLatin1String("list")) {
    problem = QStringLiteral("--all belongs to list");
  }
  if (problem.isEmpty() && options.timeoutGiven && command != QLatin1String("pair") && !station) {
    problem = QStringLiteral("--timeout belongs to pair and station");
  }
  // A non-empty angle or log counts as given, and station is the only command that takes these
  // four.
  if (problem.isEmpty() && !station &&
      (options.mouse || options.keyboard || !options.angle.isEmpty() || !options.log.isEmpty())) {
    problem = QStringLiteral("--mouse, --keyboard, --angle and --log belong to station");
  }
  if (problem.isEmpty() && options.statusGiven && command != QLatin1String("monitor")) {
    problem = QStringLiteral("--status belongs to monitor");
  }
  const bool report = command == QLatin1String("report");
  const bool send = command == QLatin1String("send");
  if (problem.isEmpty() && (!options.station.isEmpty() || !options.db.isEmpty()) && !station &&
      !report && !send) {
    problem = QStringLiteral("--station and --db belong to station, report and send");
  }
  if (problem.isEmpty() && (options.csv || options.summaryOnly) && !report) {
    problem = QStringLiteral("--csv and --summary belong to report");
  }
  if (problem.isEmpty() && (!options.since.isEmpty() || !options.until.isEmpty()) && !report &&
      !send) {
    problem = QStringLiteral("--since and --until belong to report and send");
  }
  if (problem.isEmpty() && options.setAside && !send) {
    problem = QStringLiteral("--set-aside belongs to send");
  }
  // This check is reached only for report, because --csv on any other command was already refused
  // above.
  if (problem.isEmpty() && options.csv && options.json) {
    problem = QStringLiteral("report prints CSV or JSON, not both: give --csv or --json");
  }
  // station and monitor handle every receiver plugged in, and report and send handle records, so a
  // single --device does not apply to them.
  if (problem.isEmpty() && !options.device.isEmpty() &&
      (station || report || send || command == QLatin1String("monitor"))) {
    problem = QStringLiteral("--device does not go with %1").arg(command);
  }
  return problem;
}

QString CommandOf(const Options& options) {
  // For example, the words "write-id mouse 5" give "write-id", while "frob" or no words give the
  // empty text.
  if (options.words.isEmpty() || !kCommands.contains(options.words.first())) return QString();
  return options.words.first();
}

QString KindOf(const Options& options) {
  // For example, "pair keyboard" gives "keyboard", while "list mouse" or "pair tablet" give the
  // empty text.
  if (!kKindCommands.contains(CommandOf(options)) || options.words.size() < 2) return QString();
  const QString& kind = options.words.at(1);
  return kind == QLatin1String("mouse") || kind == QLatin1String("keyboard") ? kind : QString();
}

bool AngleCode(const QString& text, int* code) {
  const qsizetype index = kAngles.indexOf(text);
  // *code is written only on success; "45" or "90.0" return false and leave it unchanged.
  if (index < 0) return false;
  *code = static_cast<int>(index);
  return true;
}
