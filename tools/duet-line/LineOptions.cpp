/*
 * Reads duet-line's command line into LineOptions. ParseLineOptions walks the arguments and hands
 * each option's text to the matching parser: duration, shift list or listen address. It returns an
 * empty string on success or a message for a usage error. The listen address is checked once,
 * after all arguments, so the default is validated too and the last --listen given wins.
 */
#include "LineOptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QRegularExpression>
#include <algorithm>

const char kLineUsage[] =
    "Usage: duet-line [--db URL] [--listen ADDR:PORT] [--silent-after TIME] [--shifts LIST]\n"
    "       duet-line --help | --version\n"
    "Serves a live web page of the line's station records: per station the last record,\n"
    "receivers this hour and this shift, yield, failures by reason, duplicate IDs and\n"
    "cross-pairings, and a chart of the last 12 hours; the records as JSON and CSV, and\n"
    "metrics for Prometheus at /metrics. Read-only.\n"
    "\n"
    "  --db URL            postgresql://USER@HOST/DATABASE (a line's server) or sqlite:PATH\n"
    "                      (a journal or a store); default: this machine's journal\n"
    "  --listen ADDR:PORT  where to serve (default 127.0.0.1:8470; [::1]:8470 for IPv6,\n"
    "                      0.0.0.0:8470 for every network, port 0 for any free one)\n"
    "  --silent-after TIME a station without a record for this long is marked silent\n"
    "                      (90s, 10m, 1h; default 10m)\n"
    "  --shifts LIST       when shifts begin, on each station's clock (default\n"
    "                      06:00,14:00,22:00)\n"
    "\n"
    "An option's value may also follow an equals sign: --listen=0.0.0.0:8470.\n"
    "Exit status: 0 stopped by SIGTERM or SIGINT, 1 cannot serve, 2 usage.\n";

bool ParseListenAddress(const QString& text, sockaddr_storage* address) {
  static const QRegularExpression form(
      QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([0-9.]+)):(\\d{1,5})$"));
  const QRegularExpressionMatch m = form.match(text.trimmed());
  if (!m.hasMatch()) return false;
  bool ok = false;
  const uint port = m.captured(3).toUInt(&ok);
  // Port 0 is allowed and lets the system choose a free port.
  if (!ok || port > 65535) return false;
  *address = {};
  if (!m.captured(1).isEmpty()) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(uint16_t(port));
    return ::inet_pton(AF_INET6, m.captured(1).toLatin1().constData(), &in6->sin6_addr) == 1;
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(address);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(uint16_t(port));
  return ::inet_pton(AF_INET, m.captured(2).toLatin1().constData(), &in4->sin_addr) == 1;
}

bool ParseDuration(const QString& text, int64_t* ms) {
  static const QRegularExpression form(QStringLiteral("^(\\d{1,6})([smh])$"));
  const QRegularExpressionMatch m = form.match(text.trimmed());
  if (!m.hasMatch()) return false;
  const int64_t count = m.captured(1).toLongLong();
  const QChar unit = m.captured(2).at(0);
  *ms = count * (unit == u's' ? 1000 : unit == u'm' ? 60000 : 3600000);
  // Anything under a second, such as 0s, is refused.
  return *ms >= 1000;
}

bool ParseShifts(const QString& text, std::vector<int>* starts) {
  // Hours 0 to 23, with or without a leading zero, on a quarter hour. Values like 24:00 or 06:10
  // do not match.
  static const QRegularExpression form(QStringLiteral("^([01]?\\d|2[0-3]):(00|15|30|45)$"));
  std::vector<int> parsed;
  for (const QString& part : text.split(u',')) {
    const QRegularExpressionMatch m = form.match(part.trimmed());
    // An empty list splits into one empty part and fails here.
    if (!m.hasMatch()) return false;
    parsed.push_back(m.captured(1).toInt() * 60 + m.captured(2).toInt());
  }
  std::sort(parsed.begin(), parsed.end());
  // After sorting, equal starts such as 06:00 and 6:00 are adjacent and make the list invalid. The
  // result is ascending, which HourAndShiftStart relies on.
  if (std::adjacent_find(parsed.begin(), parsed.end()) != parsed.end()) return false;
  *starts = parsed;
  return true;
}

QString ParseLineOptions(const QStringList& arguments, LineOptions& options) {
  QString listen = options.listen;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    QString name = arguments[i];
    QString value;
    bool hasValue = false;
    // Only a leading dash with an equals sign after the first character splits name=value. A bare
    // argument containing '=' stays whole and is refused as unexpected.
    if (const qsizetype equals = name.indexOf(u'='); name.startsWith(u'-') && equals > 0) {
      value = name.mid(equals + 1);
      name = name.left(equals);
      hasValue = true;
    }
    if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
      options.help = true;
      continue;
    }
    if (name == QLatin1String("--version")) {
      options.version = true;
      continue;
    }
    const QStringList valued{"--db", "--listen", "--silent-after", "--shifts"};
    if (!valued.contains(name)) {
      return name.startsWith(u'-') ? QStringLiteral("unknown option %1").arg(name)
                                   : QStringLiteral("unexpected argument %1").arg(name);
    }
    if (!hasValue) {
      if (i + 1 >= arguments.size()) return QStringLiteral("%1 needs a value").arg(name);
      // The next argument is taken as the value even when it starts with a dash.
      value = arguments[++i];
    }
    if (name == QLatin1String("--db")) {
      if (value.trimmed().isEmpty()) return QStringLiteral("--db needs a database URL");
      options.db = value.trimmed();
    } else if (name == QLatin1String("--listen")) {
      listen = value;
    } else if (name == QLatin1String("--silent-after")) {
      if (!ParseDuration(value, &options.silentAfterMs)) {
        return QStringLiteral(
                   "--silent-after %1 is not a time: give seconds, minutes or hours "
                   "(90s, 10m, 1h)")
            .arg(value);
      }
    } else if (!ParseShifts(value, &options.shiftStarts)) {
      return QStringLiteral(
                 "--shifts %1 is not a list of times: give each shift's start on a "
                 "quarter hour, as 06:00,14:00,22:00")
          .arg(value);
    }
  }
  if (!ParseListenAddress(listen, &options.address)) {
    return QStringLiteral(
               "--listen %1 is not an address and port: give 127.0.0.1:8470, "
               "0.0.0.0:8470 or [::1]:8470")
        .arg(listen);
  }
  // Stored only once the address has parsed, so options.listen and options.address agree.
  options.listen = listen.trimmed();
  return {};
}
