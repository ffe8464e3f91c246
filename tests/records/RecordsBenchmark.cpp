// Figures of the station's records against a local PostgreSQL server of its own (fsync
// on, as a real one): how many records per second the journal and the forwarder sustain,
// how long a record takes from its commit to the server, how long the forwarder takes to
// find the server back after an outage, and what keeping a record adds to each receiver
// the station serves.
//
//   station_records_benchmark [--records N] [--paced N] [--outages S,S,...]
//                             [--history N] [--receivers N]
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "PostgresServer.h"
#include "RecordStore.h"

namespace {

StationRecord Record(int i) {
  StationRecord r;
  r.time = QDateTime::currentDateTime();
  r.node = QStringLiteral("/dev/hidraw4");
  r.vendor = 0x1209;
  r.product = 0x0001;
  r.usagePage = 0xFF02;
  r.mouseIdAfter = uint32_t(1000000 + i);
  r.keyboardIdAfter = uint32_t(2000000 + i);
  r.mouse = r.keyboard = QStringLiteral("paired");
  r.serial = QStringLiteral("S%1").arg(i);
  return r;
}

[[noreturn]] void Fail(const QString& what) {
  std::fprintf(stderr, "station_records_benchmark: %s\n", qPrintable(what));
  std::exit(1);
}

int Count(PostgresServer& server, const QString& where = QStringLiteral("true")) {
  QStringList rows;
  QString error;
  if (!server.Query(QStringLiteral("line"),
                    QStringLiteral("SELECT count(*) FROM duet_station_records WHERE %1").arg(where),
                    &rows, &error)) {
    return 0;  // the forwarder has not made the table yet
  }
  return rows.value(0).toInt();
}

RecordStoreSettings Settings(const QString& station, const QString& db, const QString& journal) {
  RecordStoreSettings s;
  s.station = station;
  s.version = QStringLiteral("benchmark");
  s.db = db;
  s.journalPath = journal;
  return s;
}

void WaitUntil(const std::function<bool()>& done, const char* what) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 300000) Fail(QStringLiteral("gave up waiting for %1").arg(what));
    QThread::msleep(2);
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// "median 1.23 ms, 99th 4.56 ms, max 7.89 ms" of times in milliseconds.
QString Spread(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return QStringLiteral("none");
  return QStringLiteral("median %1 ms, 99th %2 ms, max %3 ms")
      .arg(ms[ms.size() / 2], 0, 'f', 2)
      .arg(ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], 0, 'f', 2)
      .arg(ms.back(), 0, 'f', 2);
}

double ElapsedMs(const QElapsedTimer& timer) {
  return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int records = 2000;
  int paced = 300;
  QList<double> outages{1.0, 2.3, 3.7, 5.1, 10.0};
  int history = 10000;
  int receivers = 500;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--records") {
      records = args[i + 1].toInt();
    } else if (args[i] == "--paced") {
      paced = args[i + 1].toInt();
    } else if (args[i] == "--history") {
      history = args[i + 1].toInt();
    } else if (args[i] == "--receivers") {
      receivers = args[i + 1].toInt();
    } else if (args[i] == "--outages") {
      outages.clear();
      for (const QString& s : args[i + 1].split(',')) outages << s.toDouble();
    }
  }

  QTemporaryDir dir;
  PostgresServer server(QStringLiteral(DUET_RECORDS_SCRATCH), /*durable=*/true);
  QString error;
  if (!server.Init(&error)) Fail(error);
  const QString uri = server.CreateDatabase(QStringLiteral("line"), &error);
  if (uri.isEmpty()) Fail(error);
  std::printf("PostgreSQL server of its own, fsync on; journal in %s\n", qPrintable(dir.path()));

  // The journal alone: one synced commit per record.
  {
    RecordStore store;
    if (!store.Open(Settings("alone", {}, dir.filePath("alone.sqlite")), &error)) Fail(error);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < records; ++i) {
      StationRecord r = Record(i);
      if (!store.Commit(r, &error)) Fail(error);
    }
    std::printf("journal alone: %d records in %.2f s: %.0f records/s\n", records,
                timer.elapsed() / 1000.0, records * 1000.0 / timer.elapsed());
  }

  // A burst: every record committed as fast as the journal takes it, the forwarder sending
  // alongside; the figure is the rate at which they arrive on the server.
  {
    RecordStore store;
    if (!store.Open(Settings("burst", uri, dir.filePath("burst.sqlite")), &error)) Fail(error);
    // Connected, with the tables made, before the clock starts.
    WaitUntil(
        [&] {
          QStringList rows;
          return server.Query(QStringLiteral("line"),
                              "SELECT to_regclass('duet_station_records') IS NOT NULL", &rows,
                              &error) &&
                 rows == QStringList{"t"};
        },
        "the table");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < records; ++i) {
      StationRecord r = Record(i);
      if (!store.Commit(r, &error)) Fail(error);
    }
    const double committedS = timer.elapsed() / 1000.0;
    WaitUntil([&] { return store.Waiting() == 0; }, "the burst");
    const double arrivedS = timer.elapsed() / 1000.0;
    std::printf(
        "burst: %d records committed in %.2f s (%.0f/s), all on the server after %.2f s: "
        "%.0f records/s through journal and forwarder\n",
        records, committedS, records / committedS, arrivedS, records / arrivedS);
  }

  // Paced as a busy line would never be (one record every 20 ms): commit to arrival.
  {
    RecordStore store;
    if (!store.Open(Settings("paced", uri, dir.filePath("paced.sqlite")), &error)) Fail(error);
    for (int i = 0; i < paced; ++i) {
      StationRecord r = Record(i);
      if (!store.Commit(r, &error)) Fail(error);
      QThread::msleep(20);
    }
    WaitUntil([&] { return store.Waiting() == 0; }, "the paced records");
    QStringList rows;
    if (!server.Query(QStringLiteral("line"),
                      "SELECT extract(epoch FROM received_at - committed_at) * 1000 FROM "
                      "duet_station_records WHERE station = 'paced'",
                      &rows, &error)) {
      Fail(error);
    }
    std::vector<double> latencies;
    for (const QString& row : rows) latencies.push_back(row.toDouble());
    std::printf("commit to arrival, %d records one every 20 ms: median %.2f ms, max %.2f ms\n",
                int(latencies.size()), Median(latencies),
                *std::max_element(latencies.begin(), latencies.end()));
  }

  // What the station adds to each receiver it serves, step by step as it calls them: the
  // duplicate check of both new IDs (the journal, and the server when there is one), the
  // synced commit and the forwarding news, on a journal (and server) that already holds
  // `history` records of other receivers. One receiver in ten holds an ID one of those
  // holds, so the check finds it.
  for (const bool withServer : {false, true}) {
    const QString name = withServer ? QStringLiteral("kept") : QStringLiteral("kept-alone");
    RecordStore store;
    if (!store.Open(Settings(name, withServer ? uri : QString(), dir.filePath(name + ".sqlite")),
                    &error)) {
      Fail(error);
    }
    // The history goes in unsynced: it is the setting, not the figure.
    if (!store.Records().Db().Exec("PRAGMA synchronous = OFF", &error)) Fail(error);
    for (int i = 0; i < history; ++i) {
      StationRecord r = Record(100000 + i);
      if (!store.Commit(r, &error)) Fail(error);
    }
    if (!store.Records().Db().Exec("PRAGMA synchronous = FULL", &error)) Fail(error);
    if (withServer) WaitUntil([&] { return store.Waiting() == 0; }, "the history");
    std::vector<double> check, commit, news, total;
    int found = 0;
    for (int i = 0; i < receivers; ++i) {
      StationRecord r = Record(i);
      if (i % 10 == 0) r.mouseIdAfter = uint32_t(1000000 + 100000 + i);
      QElapsedTimer timer;
      timer.start();
      found += int(store.CheckDuplicates(r).warnings.size());
      check.push_back(ElapsedMs(timer));
      QElapsedTimer step;
      step.start();
      if (!store.Commit(r, &error)) Fail(error);
      commit.push_back(ElapsedMs(step));
      step.start();
      store.ForwardingNews();
      news.push_back(ElapsedMs(step));
      total.push_back(ElapsedMs(timer));
    }
    std::printf(
        "per receiver, journal of %d records%s (%d duplicates found):\n"
        "  duplicate check %s\n  commit %s\n  forwarding news %s\n  all three %s\n",
        history, withServer ? " and the server" : " alone", found, qPrintable(Spread(check)),
        qPrintable(Spread(commit)), qPrintable(Spread(news)), qPrintable(Spread(total)));
  }

  // Outages: the server stops, a record waits, the server comes back; the time from the
  // server's start to the record's arrival.
  {
    RecordStore store;
    if (!store.Open(Settings("outage", uri, dir.filePath("outage.sqlite")), &error)) Fail(error);
    const std::vector<int> schedule = ForwarderSettings{}.retryMs;
    QStringList steps;
    for (int ms : schedule) steps << QString::number(ms / 1000.0);
    std::printf("retry schedule after a failed attempt: %s s, then every %.2f s\n",
                qPrintable(steps.join(", ")), schedule.back() / 1000.0);
    int sent = 0;
    std::vector<double> notices;
    for (double outage : outages) {
      if (!server.Stop(&error)) Fail(error);
      StationRecord r = Record(sent);
      if (!store.Commit(r, &error)) Fail(error);
      ++sent;
      QThread::msleep(ulong(outage * 1000));
      if (!server.Start(&error)) Fail(error);
      WaitUntil([&] { return Count(server, QStringLiteral("station = 'outage'")) == sent; },
                "the record after the outage");
      // Both times from the server's clock: its start, and the record's arrival.
      QStringList rows;
      server.Query(QStringLiteral("line"),
                   QStringLiteral("SELECT extract(epoch FROM received_at - "
                                  "pg_postmaster_start_time()) FROM duet_station_records "
                                  "WHERE station = 'outage' AND sequence = %1")
                       .arg(r.sequence),
                   &rows, &error);
      const double noticeS = rows.value(0).toDouble();
      notices.push_back(noticeS);
      std::printf(
          "server away %.1f s: the waiting record arrived %.2f s after the server started\n",
          outage, noticeS);
    }
    std::printf("server start to arrival: median %.2f s, max %.2f s\n", Median(notices),
                *std::max_element(notices.begin(), notices.end()));
  }
  return 0;
}
