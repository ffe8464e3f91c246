// Figures of the station's records against a local PostgreSQL server of its own (fsync
// on, as a real one): how many records per second the journal and the forwarder sustain,
// how long a record takes from its commit to the server, how long the forwarder takes to
// find the server back after an outage, what keeping a record adds to each receiver the
// station serves, how long the forwarder takes to get past a record the server refuses in
// a batch, and what the journal's machine check adds to a station's start.
//
//   station_records_benchmark [--records N] [--paced N] [--outages S,S,...]
//                             [--history N] [--receivers N] [--rounds N]
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "MachineId.h"
#include "PgOptions.h"
#include "PostgresServer.h"
#include "RecordDelivery.h"
#include "RecordStore.h"
#include "ServerRecords.h"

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
  int rounds = 9;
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
    } else if (args[i] == "--rounds") {
      rounds = args[i + 1].toInt();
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

  // A batch of 200 that the server refuses for one record in it: the forwarder splits it
  // until that record stands alone, sets it aside and sends the others. The time of one
  // Deliver of the batch, as the forwarder calls it, beside that of a batch taken whole.
  {
    PgConnection pg;
    PgTrouble trouble;
    if (!pg.Connect(uri, 5000, &error) || !server_records::Prepare(pg, &error, &trouble)) {
      Fail(error);
    }
    if (!pg.Exec(QStringLiteral("ALTER TABLE duet_station_records ADD CONSTRAINT refused "
                                "CHECK (serial IS DISTINCT FROM 'REFUSED')"),
                 {}, &error)) {
      Fail(error);
    }
    constexpr int kBatch = 200;
    const struct {
      const char* what;
      std::vector<int> refused;  // positions in the batch
    } shapes[] = {
        {"none refused", {}},        {"the first refused", {0}},
        {"the 100th refused", {99}}, {"the last refused", {kBatch - 1}},
        {"two refused", {49, 149}},
    };
    std::printf("a batch of %d records, one Deliver each, median of %d rounds:\n", kBatch, rounds);
    int batchNumber = 0;
    for (const auto& shape : shapes) {
      std::vector<double> times;
      int64_t setAside = 0;
      for (int round = 0; round < rounds; ++round) {
        Journal journal;
        const QString path = dir.filePath(QStringLiteral("refusal-%1.sqlite").arg(++batchNumber));
        if (!journal.Open(path, QStringLiteral("benchmark"), &error)) Fail(error);
        int64_t destination = 0;
        if (!journal.Destination(ServerKey(uri), uri, &destination, &error)) Fail(error);
        if (!journal.Db().Exec("PRAGMA synchronous = OFF", &error)) Fail(error);
        for (int i = 0; i < kBatch; ++i) {
          StationRecord r = Record(i);
          r.station = QStringLiteral("refusal");
          r.version = QStringLiteral("benchmark");
          if (std::find(shape.refused.begin(), shape.refused.end(), i) != shape.refused.end()) {
            r.serial = QStringLiteral("REFUSED");
          }
          if (!journal.Append(r, destination, &error)) Fail(error);
        }
        if (!journal.Db().Exec("PRAGMA synchronous = FULL", &error)) Fail(error);
        std::vector<JournalEntry> batch;
        if (!journal.Waiting(destination, kBatch, &batch, &error)) Fail(error);
        Delivery delivery;
        QElapsedTimer timer;
        timer.start();
        if (!Deliver(
                pg, journal, batch, [](const JournalEntry&) { return true; }, &delivery, &error,
                &trouble)) {
          Fail(error);
        }
        times.push_back(ElapsedMs(timer));
        setAside += journal.CountSetAside();
        if (delivery.settled != kBatch - int64_t(shape.refused.size())) {
          Fail(QStringLiteral("%1 of the batch arrived").arg(delivery.settled));
        }
      }
      std::printf("  %-18s %8.1f ms (%lld set aside in %d rounds)\n", shape.what, Median(times),
                  static_cast<long long>(setAside), rounds);
    }
  }

  // What the journal's machine check adds to a station's start: reading the machine's ID,
  // opening a journal of `history` records on the machine it knows, and on another one,
  // where it takes an identity of its own (once); a version-1 journal of that size brought
  // up to date (once, at the upgrade); and the wait for the server's first answer that a
  // station with a server makes before its first receiver.
  {
    std::vector<double> machine;
    for (int i = 0; i < 1000; ++i) {
      QElapsedTimer timer;
      timer.start();
      if (MachineId().isEmpty() && i == 0) std::printf("(this machine has no machine ID)\n");
      machine.push_back(ElapsedMs(timer));
    }
    const QString path = dir.filePath(QStringLiteral("kept-alone.sqlite"));
    std::vector<double> same;
    for (int i = 0; i < 50; ++i) {
      QElapsedTimer timer;
      timer.start();
      RecordStore store;
      if (!store.Open(Settings("kept-alone", {}, path), &error)) Fail(error);
      same.push_back(ElapsedMs(timer));
    }
    std::vector<double> other;
    for (int i = 0; i < rounds; ++i) {
      RecordStoreSettings settings = Settings("kept-alone", {}, path);
      settings.machine = QStringLiteral("another machine %1").arg(i);
      QElapsedTimer timer;
      timer.start();
      RecordStore store;
      if (!store.Open(settings, &error)) Fail(error);
      other.push_back(ElapsedMs(timer));
    }
    // The journal of `history` records as version 1 kept it: the columns it had, its
    // version mark and no identities.
    const QString old = dir.filePath(QStringLiteral("version-1.sqlite"));
    if (!QFile::copy(path, old)) Fail(QStringLiteral("cannot copy %1").arg(path));
    {
      SqliteDb db;
      if (!db.Open(old, SqliteDb::Mode::Create, 0, &error) ||
          !db.Exec("DROP TABLE identities; DROP TABLE destinations; DROP INDEX records_set_aside; "
                   "DROP INDEX records_waiting; ALTER TABLE records DROP COLUMN journal; "
                   "ALTER TABLE records DROP COLUMN journal_alias; "
                   "ALTER TABLE records DROP COLUMN destination; "
                   "ALTER TABLE records DROP COLUMN set_aside_ms; "
                   "ALTER TABLE records DROP COLUMN set_aside_reason; "
                   "CREATE INDEX records_waiting ON records (id) WHERE sent_ms IS NULL; "
                   "UPDATE meta SET value = '1' WHERE key = 'schema'; VACUUM;",
                   &error)) {
        Fail(error);
      }
    }
    QElapsedTimer upgrade;
    upgrade.start();
    {
      RecordStore store;
      if (!store.Open(Settings("kept-alone", {}, old), &error)) Fail(error);
    }
    const double upgradeMs = ElapsedMs(upgrade);
    std::vector<double> answer;
    for (int i = 0; i < rounds; ++i) {
      QElapsedTimer timer;
      timer.start();
      RecordStore store;
      if (!store.Open(Settings("kept", uri, dir.filePath("kept.sqlite")), &error)) Fail(error);
      WaitUntil([&] { return store.FirstAnswer().has_value(); }, "the server's first answer");
      answer.push_back(ElapsedMs(timer));
    }
    std::printf(
        "a station's start, on a journal of %d records:\n"
        "  reading the machine ID %s\n"
        "  opening the journal on its machine %s\n"
        "  opening it on another machine, which gives it an identity of its own: %s\n"
        "  bringing it up from version 1 (once): %.1f ms\n"
        "  the server's first answer, from the store's opening: %s\n",
        history, qPrintable(Spread(machine)), qPrintable(Spread(same)), qPrintable(Spread(other)),
        upgradeMs, qPrintable(Spread(answer)));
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
