// A stand-in for the station and report commands until the station keeps its records
// through this library: the same options, a simulated line of receivers that all pair.
//
//   station-records station [--station NAME] [--db URL] [--receivers N] [--interval MS]
//                           [--json]
//   station-records report [--db URL] [--json|--csv] [--station NAME] [--since TIME]
//                          [--summary|--records]
//
// The station commits one record per receiver, prints its result line and what the
// forwarder has to say, and runs until SIGINT or SIGTERM, as `duetctl station` does.
#include <signal.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QTextStream>
#include <QThread>
#include <atomic>
#include <cstdio>

#include "RecordReport.h"
#include "RecordStore.h"

namespace {

// Written only by RequestStop and read on every pass of Station's loop. Being atomic, the
// handler's write is seen by the loop without a data race.
std::atomic<bool> stopRequested{false};

// Installed in main for SIGINT and SIGTERM. It only raises the flag, so the receiver in progress
// is committed and printed before the loop sees the flag and closes the store.
void RequestStop(int) {
  stopRequested = true;
}

// Device IDs that differ between stations and receivers.
uint32_t DeviceId(const QString& station, int receiver, IdKind kind) {
  // The key joins station, receiver index and the kind's integer, for example station "A",
  // receiver 3 gives "A/3/" followed by that integer. Equal inputs give the same ID on every run.
  // A change in any of the three parts gives a different SHA-1 input, so the IDs spread apart.
  const QByteArray key =
      QStringLiteral("%1/%2/%3").arg(station).arg(receiver).arg(int(kind)).toUtf8();
  const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1);
  // The first four hash bytes form the ID, most significant first. The uint8_t cast keeps a byte
  // of 0x80 or more from sign-extending over the higher bits.
  return (uint32_t(uint8_t(hash[0])) << 24) | (uint32_t(uint8_t(hash[1])) << 16) |
         (uint32_t(uint8_t(hash[2])) << 8) | uint32_t(uint8_t(hash[3]));
}

// Usage errors exit with 2, apart from the 1 that Station and Report return when the store or the
// report fails.
int Usage(QTextStream& err, const QString& message) {
  err << "station-records: " << message << Qt::endl;
  return 2;
}

int Station(const QStringList& args, QTextStream& out, QTextStream& err) {
  RecordStoreSettings settings;
  settings.station = DefaultStationName();
  settings.version = QStringLiteral(DUET_VERSION);
  int receivers = 0;
  int intervalMs = 100;
  bool json = false;
  // A value option takes the next argument and skips it. When the option is the last argument,
  // hasValue is false, so it falls through to "unknown option".
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--station" && hasValue) {
      settings.station = args[++i];
    } else if (a == "--db" && hasValue) {
      settings.db = args[++i];
    } else if (a == "--receivers" && hasValue) {
      // toInt yields 0 for text that is not a number, so such a count commits nothing and the
      // station only relays forwarder lines.
      receivers = args[++i].toInt();
    } else if (a == "--interval" && hasValue) {
      intervalMs = args[++i].toInt();
    } else if (a == "--json") {
      json = true;
    } else {
      return Usage(err, QStringLiteral("unknown option %1").arg(a));
    }
  }
  RecordStore store;
  QString error;
  if (!store.Open(settings, &error)) {
    err << "station-records: " << error << Qt::endl;
    return 1;
  }
  out << "Station " << settings.station << " ready; journal " << store.JournalPath() << Qt::endl;
  // Prints every line the store currently has from the forwarder. It is called at the top of each
  // pass, idle ones included, so news keeps coming after the last receiver.
  const auto news = [&] {
    for (const QString& line : store.ForwardingNews()) out << line << Qt::endl;
  };
  int done = 0;
  // Once done reaches receivers, each pass sleeps 50 ms instead of committing. With --receivers 0
  // the station only relays news until a signal arrives.
  while (!stopRequested) {
    news();
    if (done >= receivers) {
      QThread::msleep(50);
      continue;
    }
    StationRecord record;
    record.time = QDateTime::currentDateTime();
    // Nodes cycle through eight names: receiver 9 gets /dev/hidraw1.
    record.node = QStringLiteral("/dev/hidraw%1").arg(done % 8);
    record.vendor = 0x1209;
    record.product = 0x0001;
    record.usagePage = 0xFF02;
    // The IDs and the serial depend only on the station name and the index. A second run with the
    // same name and count therefore builds the same records as the first.
    record.mouseIdAfter = DeviceId(settings.station, done, IdKind::Mouse);
    record.keyboardIdAfter = DeviceId(settings.station, done, IdKind::Keyboard);
    record.mouse = record.keyboard = QStringLiteral("paired");
    record.serial = QStringLiteral("%1-%2").arg(settings.station).arg(done);
    // Duplicate warnings are printed and never stop the commit that follows.
    const DuplicateCheck check = store.CheckDuplicates(record);
    for (const QString& warning : check.warnings) out << warning << Qt::endl;
    // A failed commit returns 1 at once, before Close and the final count line.
    if (!store.Commit(record, &error)) {
      err << "station-records: " << error << Qt::endl;
      return 1;
    }
    ++done;
    if (json) {
      out << QJsonDocument(RecordJson(record)).toJson(QJsonDocument::Compact) << Qt::endl;
    } else {
      out << record.node << "  record " << record.sequence << " committed" << Qt::endl;
    }
    QThread::msleep(ulong(intervalMs));
  }
  // Close is given up to 2000 ms. Any note it returns is printed before the count of receivers
  // done.
  const QString note = store.Close(std::chrono::milliseconds(2000));
  if (!note.isEmpty()) out << note << Qt::endl;
  out << "receivers done: " << done << Qt::endl;
  return 0;
}

// --summary clears records and --records clears summary, so naming both turns off both parts.
int Report(const QStringList& args, QTextStream& out, QTextStream& err) {
  ReportQuery query;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--db" && hasValue) {
      query.db = args[++i];
    } else if (a == "--station" && hasValue) {
      query.station = args[++i];
    } else if (a == "--since" && hasValue) {
      QDateTime since;
      QString error;
      // Relative times are resolved against the current time. A value that cannot be parsed exits
      // 2 through Usage with the parser's message.
      if (!ParseReportSince(args[++i], QDateTime::currentDateTime(), &since, &error)) {
        return Usage(err, error);
      }
      query.since = since;
    } else if (a == "--json") {
      query.format = ReportFormat::Json;
    } else if (a == "--csv") {
      query.format = ReportFormat::Csv;
    } else if (a == "--summary") {
      query.records = false;
    } else if (a == "--records") {
      query.summary = false;
    } else {
      return Usage(err, QStringLiteral("unknown option %1").arg(a));
    }
  }
  QString error;
  // The report goes straight to the stdout stream. On failure only the error line goes to stderr
  // and the exit code is 1.
  if (!WriteReport(query, out, &error)) {
    err << "station-records: " << error << Qt::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The application object comes first, because arguments() reads what it was constructed with.
  QCoreApplication app(argc, argv);
  signal(SIGINT, RequestStop);
  signal(SIGTERM, RequestStop);
  QTextStream out(stdout);
  QTextStream err(stderr);
  // Drops the program name; the first remaining argument picks the command and the rest go to it.
  QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) return Usage(err, QStringLiteral("give station or report"));
  const QString command = args.takeFirst();
  if (command == "station") return Station(args, out, err);
  if (command == "report") return Report(args, out, err);
  return Usage(err, QStringLiteral("unknown command %1").arg(command));
}
