// Figures of duet-line against a local PostgreSQL server of its own that holds 100,000
// records of 20 stations (two days of a busy line): the time to serve the page, its
// figures and the records, the program's memory, the delay from a record's commit on the
// server to its row on a page open in a real browser (headless chromium), and how many
// /metrics requests a second it answers.
//
//   duet_line_benchmark [--records N] [--stations N] [--probes N] [--seconds S]
#include <signal.h>
#include <sys/prctl.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "Browser.h"
#include "HttpProbe.h"
#include "LineTally.h"
#include "PgConnection.h"
#include "PostgresServer.h"
#include "ServerRecords.h"

namespace {

// Every setup error ends the run here with exit status 1, so callers need no checks after it.
[[noreturn]] void Fail(const QString& what) {
  std::fprintf(stderr, "duet_line_benchmark: %s\n", qPrintable(what));
  std::exit(1);
}

// Looks every `everyMs`: what is measured is stamped where it happens, not by the look.
void WaitUntil(const std::function<bool()>& done, const char* what, int limitMs = 600000,
               int everyMs = 5) {
  // `done` is tried before any sleep, so a condition that already holds costs no wait. The default
  // limit is 10 minutes.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) Fail(QStringLiteral("gave up waiting for %1").arg(what));
    QThread::msleep(uint64_t(everyMs));
  }
}

// "median 1.23 ms, max 4.56 ms" of times in milliseconds.
QString Spread(std::vector<double> ms) {
  // The median is the element at size/2, the upper middle one for an even count: of 1, 2, 3 and 4
  // it is 3.
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return QStringLiteral("none");
  return QStringLiteral("median %1 ms, max %2 ms")
      .arg(ms[ms.size() / 2], 0, 'f', 2)
      .arg(ms.back(), 0, 'f', 2);
}

// Every field but the IDs after, the serial and the outcome is the same for all records.
StationRecord Record(const QString& station, int64_t sequence, const QDateTime& time) {
  StationRecord r;
  r.station = station;
  r.sequence = sequence;
  r.time = time;
  r.node = QStringLiteral("/dev/hidraw4");
  r.vendor = 0x1209;
  r.product = 0x0001;
  r.usagePage = 0xFF02;
  r.mouseIdBefore = 439041101;
  r.keyboardIdBefore = 1584361601;
  // uint32_t arithmetic wraps, so large hashes and sequences stay in range.
  r.mouseIdAfter = uint32_t(qHash(station) + uint32_t(sequence));
  r.keyboardIdAfter = uint32_t(qHash(station) * 7 + uint32_t(sequence));
  r.mouse = r.keyboard = QStringLiteral("paired");
  r.serial = QStringLiteral("%1-%2").arg(station).arg(sequence);
  r.version = QStringLiteral("benchmark");
  // A line as lines are: most pair, some time out, a few find the receiver busy, and now
  // and then a device ID comes back.
  if (sequence % 14 == 0) {
    r.keyboard = QStringLiteral("timed out");
    r.keyboardReason = QStringLiteral("no keyboard paired within 15 s");
  } else if (sequence % 33 == 0) {
    r.mouse = QStringLiteral("failed");
    r.mouseReason = QStringLiteral("receiver busy: another program is pairing");
  } else if (sequence % 97 == 0) {
    r.mouseDuplicate = IdHolder{QStringLiteral("line-00"), 1, time.addSecs(-40),
                                QStringLiteral("/dev/hidraw2"), QStringLiteral("S1")};
  }
  return r;
}

// Stamps each entry with `journal`, exits on any failure and empties `batch` for reuse; it only
// ever returns true.
bool Insert(PgConnection& pg, const QString& journal, std::vector<JournalEntry>& batch) {
  QString error;
  for (JournalEntry& entry : batch) entry.journal = journal;
  server_records::InsertResult result;
  if (!server_records::Insert(pg, batch, false, &result, &error)) Fail(error);
  batch.clear();
  return true;
}

// VmRSS and VmHWM of a process, as /proc says them.
QString Memory(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return {};
  QStringList parts;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // simplified() collapses the tabs and spaces, so a line reads like "VmRSS: 1234 kB". A process
    // that has ended gives an empty string.
    if (line.startsWith("VmRSS") || line.startsWith("VmHWM"))
      parts << QString::fromLatin1(line.simplified());
  }
  return parts.join(QStringLiteral(", "));
}

// Keep-alive GETs of `path` from `clients` connections for `seconds`: answers per second.
double RequestsPerSecond(uint16_t port, const QByteArray& path, int clients, int seconds) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> answered{0};
  std::vector<std::thread> threads;
  threads.reserve(size_t(clients));
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
      const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      QByteArray buffer;
      char chunk[65536];
      while (!stop) {
        // A short or failed send ends this client alone.
        if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
          break;
        // One whole answer: its head, then as many bytes as its Content-Length says.
        qsizetype end = -1;
        qsizetype length = -1;
        for (;;) {
          // The head is searched once per answer. Without a Content-Length field the captured text
          // is empty and the length 0, so the answer is the head alone.
          if (end < 0 && (end = buffer.indexOf("\r\n\r\n")) >= 0) {
            static const QRegularExpression field(QStringLiteral("Content-Length: (\\d+)"),
                                                  QRegularExpression::CaseInsensitiveOption);
            length = field.match(QString::fromLatin1(buffer.left(end))).captured(1).toLongLong();
          }
          // For example, a head ending at 100 with a Content-Length of 500 needs 604 bytes in the
          // buffer.
          if (end >= 0 && buffer.size() >= end + 4 + length) break;
          const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          // A closed or failed connection stops every client, not just this one.
          if (n <= 0) {
            stop = true;
            break;
          }
          buffer.append(chunk, n);
        }
        // An answer cut off before its head ended is not counted.
        if (end < 0) break;
        buffer.remove(0, end + 4 + length);
        ++answered;
      }
      ::close(fd);
    });
  }
  // A client blocked in recv finishes its current answer before it sees `stop`.
  QThread::sleep(uint64_t(seconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  // For example, 50,000 answers in 5 s gives 10,000 a second.
  return double(answered) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int records = 100000;
  int stations = 20;
  int probes = 200;
  int seconds = 5;
  const QStringList args = app.arguments();
  // Arguments are read in pairs and unknown names are skipped; a value that is not a number reads
  // as 0. Stations and seconds are floored at 1 because they are divided by.
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    const int value = args[i + 1].toInt();
    if (args[i] == QLatin1String("--records")) records = value;
    if (args[i] == QLatin1String("--stations")) stations = std::max(value, 1);
    if (args[i] == QLatin1String("--probes")) probes = value;
    if (args[i] == QLatin1String("--seconds")) seconds = std::max(value, 1);
  }

  QTemporaryDir scratch(QStringLiteral(DUET_RECORDS_SCRATCH "/line-benchmark-XXXXXX"));
  PostgresServer server(scratch.path());
  QString error;
  if (!server.Init(&error)) Fail(error);
  const QString uri = server.CreateDatabase(QStringLiteral("line"), &error);
  if (uri.isEmpty()) Fail(error);
  PgConnection pg;
  PgTrouble trouble = PgTrouble::Outage;
  if (!pg.Connect(uri, 5000, &error) || !server_records::Prepare(pg, &error, &trouble)) {
    Fail(error);
  }

  // Two days of records, the stations' receivers side by side.
  QElapsedTimer timer;
  timer.start();
  const QDateTime now = QDateTime::currentDateTime();
  // Integer division drops the remainder: 1001 records over 20 stations gives 50 each, so `total`
  // is 1000.
  const int perStation = records / stations;
  const int64_t spanMs = 48LL * 3600 * 1000;
  for (int s = 0; s < stations; ++s) {
    // Stations are named line-00, line-01 and so on, each with its own journal id.
    const QString station = QStringLiteral("line-%1").arg(s, 2, 10, QLatin1Char('0'));
    const QString journal =
        QStringLiteral("00000000-0000-4000-8000-%1").arg(s, 12, 10, QLatin1Char('0'));
    std::vector<JournalEntry> batch;
    for (int i = 0; i < perStation; ++i) {
      // Records are spread evenly over the 48 hours up to now: with 5000 per station they are
      // 34,560 ms apart, and each station is 500 ms behind the one before.
      const QDateTime time = now.addMSecs(-spanMs + spanMs * i / perStation + s * 500);
      JournalEntry entry;
      entry.rowId = i + 1;
      entry.committedMs = time.toMSecsSinceEpoch();
      entry.record = Record(station, i + 1, time);
      batch.push_back(entry);
      // Written in batches of 1000 entries.
      if (batch.size() == 1000) Insert(pg, journal, batch);
    }
    if (!batch.empty()) Insert(pg, journal, batch);
  }
  const int total = perStation * stations;
  std::printf("%d records of %d stations written in %.1f s\n", total, stations,
              timer.elapsed() / 1000.0);

  // What duet-line reads: everything when it starts and once an hour, the last day's
  // counts each time records come.
  for (const bool totals : {true, false}) {
    std::vector<double> reads;
    for (int i = 0; i < 10; ++i) {
      TallyQuery query;
      // Ten reads of each kind, each timed in nanoseconds and shown in milliseconds.
      query.sinceMs = QDateTime::currentMSecsSinceEpoch() - 26LL * 3600 * 1000;
      query.totals = totals;
      LineTally tally;
      QElapsedTimer t;
      t.start();
      if (!ReadLineTally(pg, query, &tally, &error)) Fail(error);
      reads.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("a read of the figures of %d records (LineTally), %s: %s\n", total,
                totals ? "all of them" : "the last day's alone, as for each new record",
                qPrintable(Spread(reads)));
  }

  QProcess line;
  // If the benchmark dies, as on Fail, duet-line is killed with it.
  line.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  timer.restart();
  // Port 0 lets the system pick one; the port chosen is read back from duet-line's output.
  line.start(QStringLiteral(DUET_LINE_PATH), {"--db", uri, "--listen", "127.0.0.1:0"});
  uint16_t port = 0;
  QByteArray said;
  WaitUntil(
      [&] {
        // The whole output so far is searched, since the address line may come in pieces. If
        // duet-line stops instead, its stderr becomes the failure.
        line.waitForReadyRead(20);
        said += line.readAllStandardOutput();
        static const QRegularExpression serving(QStringLiteral("127\\.0\\.0\\.1:(\\d+)/"));
        port = uint16_t(serving.match(QString::fromUtf8(said)).captured(1).toUInt());
        if (line.state() == QProcess::NotRunning)
          Fail(QString::fromUtf8(line.readAllStandardError()));
        return port != 0;
      },
      "duet-line to listen");
  // The count duet-line reports; 0 when the answer is not JSON.
  const auto shown = [&] {
    return QJsonDocument::fromJson(HttpGet(port, "/line.json").body)
        .object()
        .value("records")
        .toInt();
  };
  // The time from start until duet-line reports every inserted record.
  WaitUntil([&] { return shown() == total; }, "the first figures");
  std::printf("duet-line started and had the figures of %d records in %.0f ms\n", total,
              double(timer.elapsed()));

  for (const char* path : {"/", "/line.json", "/metrics"}) {
    std::vector<double> ms;
    qsizetype size = 0;
    // Fifty requests per path, each of which must answer 200; the size shown is the last body's.
    for (int i = 0; i < 50; ++i) {
      QElapsedTimer t;
      t.start();
      const HttpReply reply = HttpGet(port, path);
      ms.push_back(t.nsecsElapsed() / 1e6);
      if (reply.status != 200)
        Fail(QStringLiteral("GET %1: %2").arg(QString::fromLatin1(path)).arg(reply.status));
      size = reply.body.size();
    }
    std::printf("GET %-14s %7.1f KB  %s\n", path, size / 1024.0, qPrintable(Spread(ms)));
  }
  for (const char* path : {"/records.json", "/records.csv"}) {
    std::vector<double> ms;
    qsizetype size = 0;
    // Only three requests each, since these carry every record; their status is not checked.
    for (int i = 0; i < 3; ++i) {
      QElapsedTimer t;
      t.start();
      const HttpReply reply = HttpGet(port, path);
      ms.push_back(t.nsecsElapsed() / 1e6);
      size = reply.body.size();
    }
    std::printf("GET %-14s %7.1f MB  %s (all %d records)\n", path, size / 1048576.0,
                qPrintable(Spread(ms)), total);
  }
  std::printf("duet-line's memory: %s\n", qPrintable(Memory(line.processId())));

  // From a record's commit on the server to its row on an open page.
  Browser browser;
  if (!browser.Start(scratch.filePath(QStringLiteral("profile")), &error)) Fail(error);
  if (!browser.Open(QStringLiteral("http://127.0.0.1:%1/").arg(port), &error)) Fail(error);
  // Stamps, with the page's own clock, the first moment each probe row appears, keyed by its
  // sequence.
  browser.Evaluate(QStringLiteral(R"js(
    window.seen = {};
    new MutationObserver(() => {
      for (const tr of document.querySelectorAll('#latest tr[data-station="probe"]'))
        if (!(tr.dataset.sequence in window.seen)) window.seen[tr.dataset.sequence] = Date.now();
    }).observe(document.getElementById('figures'), {childList: true, subtree: true});
    true)js"),
                   &error);
  // Only the error matters here; the script's value is ignored.
  if (!error.isEmpty()) Fail(error);
  std::vector<double> delays;
  // A journal of its own, apart from the stations' journals ending in 0 to 19.
  const QString probeJournal = QStringLiteral("00000000-0000-4000-8000-999999999999");
  for (int i = 1; i <= probes; ++i) {
    std::vector<JournalEntry> one(1);
    one[0].rowId = i;
    one[0].committedMs = QDateTime::currentMSecsSinceEpoch();
    one[0].record = Record(QStringLiteral("probe"), i, QDateTime::currentDateTime());
    Insert(pg, probeJournal, one);
    // The stamp is taken after Insert returns, so the delay leaves out the insert itself; page and
    // program read the same machine's clock.
    const double committed = double(QDateTime::currentMSecsSinceEpoch());
    double seenAt = 0;
    // Looked at every 20 ms for up to 60 s.
    WaitUntil(
        [&] {
          seenAt =
              browser.Evaluate(QStringLiteral("window.seen['%1'] || 0").arg(i), &error).toDouble();
          return seenAt > 0;
        },
        "a record on the page", 60000, 20);
    // For example, a commit at 1000 and a row stamped at 1012 give 12 ms.
    delays.push_back(seenAt - committed);
  }
  std::printf("commit on the server to the open page, %d records: %s\n", probes,
              qPrintable(Spread(delays)));

  std::printf("GET /metrics with %d stations: %.0f requests/s (4 keep-alive connections, %d s)\n",
              stations, RequestsPerSecond(port, "/metrics", 4, seconds), seconds);
  std::printf("duet-line's memory at the end: %s\n", qPrintable(Memory(line.processId())));
  ::kill(pid_t(line.processId()), SIGTERM);
  // Waits up to 30 s for duet-line to end after SIGTERM.
  line.waitForFinished(30000);
  return 0;
}
