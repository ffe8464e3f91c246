// The real duet-line against a real PostgreSQL server: bad requests, the records as the
// report gives them, one connection for any number of open pages, the notice that the
// server's insert and its note of a record set aside send with their commit, the records
// the server refused on an open page until they arrive, and a role that may only read.
#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>

#include <QJsonArray>
#include <QUrl>

#include "LinePage.h"
#include "LineServer.h"
#include "LineTesting.h"
#include "PgOptions.h"
#include "RecordSend.h"
#include "ServerRecords.h"

namespace {

class LineServerTest : public ServerTest {
 protected:
  // A station's journal: its name may be longer than a file name can be.
  QString JournalOf(const QString& station) {
    return Journal(QStringLiteral("journal-%1").arg(qHash(station)));
  }
  // Commits `count` records of `station` as a station does (journal, forwarder, the
  // server's insert), a minute apart from `first` on, and waits until the server has them.
  void Commit(const QString& station, int count, const QDateTime& first) {
    RecordStore store;
    QString error;
    ASSERT_TRUE(store.Open(StoreSettings(station, uri_, JournalOf(station)), &error))
        << error.toStdString();
    for (int i = 0; i < count; ++i) {
      StationRecord r = PairedRecord(uint32_t(1000 + i), uint32_t(2000 + i),
                                     QStringLiteral("S%1").arg(i), first.addSecs(60 * i));
      if (i % 4 == 3) {
        r.mouse = QStringLiteral("timed out");
        r.mouseReason = QStringLiteral("no mouse paired within 15 s");
      }
      ASSERT_TRUE(store.Commit(r, &error)) << error.toStdString();
    }
    ASSERT_TRUE(WaitFor([&] { return store.Waiting() == 0; }));
  }
  // What `duetctl report` writes for `query`, as the records' own function writes it.
  QByteArray Report(ReportQuery query) {
    query.db = uri_;
    query.summary = false;
    QByteArray out;
    int items = 0;
    QString error;
    EXPECT_TRUE(WriteReport(
        query,
        {[&](const QString& text) { out += text.toUtf8(); },
         [&](const QJsonObject& o) { out += (items++ ? ",\n" : "[\n") + JsonLine(o).toUtf8(); }},
        &error))
        << error.toStdString();
    if (query.format == ReportFormat::Json) out += items ? "\n]\n" : "[]\n";
    return out;
  }
  // A station's figures in /line.json.
  static QJsonObject StationFigures(const LineProcess& line, const QString& station) {
    for (const auto& each : line.Figures().value("stations").toArray()) {
      if (each.toObject().value("station").toString() == station) return each.toObject();
    }
    return {};
  }
  // The connections duet-line holds to the server.
  QStringList LineConnections() {
    return Query(
        "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'duet-line' "
        "AND backend_type = 'client backend'");
  }
};

TEST_F(LineServerTest, BadRequestsAreAnsweredAndServingGoesOn) {
  LineProcess line({"--db", uri_});
  struct Case {
    const char* name;
    QByteArray request;
    int status;
  };
  const Case cases[] = {
      {"an unknown path", "GET /nothing/here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       404},
      {"a path past a page", "GET /line.json/more HTTP/1.0\r\n\r\n", 404},
      {"a write", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 405},
      {"a delete", "DELETE / HTTP/1.0\r\n\r\n", 405},
      {"a since that is no time", "GET /records.json?since=yesterday HTTP/1.0\r\n\r\n", 400},
      {"a since in the CSV", "GET /records.csv?since=2026-13-45 HTTP/1.0\r\n\r\n", 400},
      {"a huge header", "GET / HTTP/1.0\r\nX-Huge: " + QByteArray(256 * 1024, 'a') + "\r\n\r\n",
       431},
      {"a huge path", "GET /" + QByteArray(256 * 1024, 'a') + " HTTP/1.0\r\n\r\n", 414},
      {"no HTTP at all", "\x01\x02\x03 nonsense\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = HttpExchange(line.Port(), c.request);
    EXPECT_EQ(reply.status, c.status) << reply.head.toStdString();
    if (c.status == 405) {
      EXPECT_EQ(reply.Header("Allow"), "GET, HEAD");
    }
    // Answers of its own; the library answers what is no HTTP request by itself.
    if (c.status == 404 || c.status == 405 || QByteArray(c.name).contains("since")) {
      EXPECT_EQ(reply.Header("Content-Security-Policy"), kContentSecurityPolicy);
    }
    EXPECT_EQ(HttpGet(line.Port(), "/").status, 200);
  }
  EXPECT_TRUE(
      HttpGet(line.Port(), "/records.json?since=yesterday").body.contains("since yesterday"));
  const HttpReply head = HttpExchange(line.Port(), "HEAD /metrics HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.isEmpty());
  line.Stop();
}

TEST_F(LineServerTest, TheRecordsAreTheReportsRecords) {
  const QDateTime nine(QDate::currentDate().addDays(-1), QTime(9, 0), QTimeZone(3600));
  Commit("line-a", 12, nine);
  Commit("line-b", 9, nine.addSecs(30));
  LineProcess line({"--db", uri_});
  ASSERT_TRUE(WaitFor([&] { return line.Figures().value("records").toInt() == 21; }));

  struct Case {
    QByteArray path;
    ReportFormat format;
    QString station;
    std::optional<QDateTime> since;
  };
  const QDateTime ten = nine.addSecs(3600 - 9 * 60);
  const Case cases[] = {
      {"/records.csv", ReportFormat::Csv, {}, {}},
      {"/records.json", ReportFormat::Json, {}, {}},
      {"/records.json?station=line-b&since=" + QUrl::toPercentEncoding(LocalTimestamp(ten)),
       ReportFormat::Json, "line-b", ten},
      {"/records.csv?since=1h", ReportFormat::Csv, {}, QDateTime::currentDateTime().addSecs(-3600)},
      // As typed into an address bar: the offset's '+' unencoded.
      {"/records.csv?since=" + LocalTimestamp(ten).toLatin1(), ReportFormat::Csv, {}, ten},
      {"/records.json?station=nobody", ReportFormat::Json, "nobody", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    ReportQuery query;
    query.format = c.format;
    query.station = c.station;
    query.since = c.since;
    const HttpReply reply = HttpGet(line.Port(), c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, Report(query));
    EXPECT_EQ(reply.Header("Content-Type"),
              c.format == ReportFormat::Json ? "application/json" : "text/csv; charset=utf-8");
  }
  // Valid JSON throughout: an array of the report's objects.
  const QJsonArray all =
      QJsonDocument::fromJson(HttpGet(line.Port(), "/records.json").body).array();
  ASSERT_EQ(all.size(), 21);
  EXPECT_EQ(all[0].toObject().value("station").toString(), "line-a");
  line.Stop();
}

// An open page's stream, read on a socket of its own.
class EventStreamReader {
 public:
  explicit EventStreamReader(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // HTTP/1.0: the events come as they are, without chunks between them.
    const QByteArray request = "GET /events HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(::send(fd_, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
              request.size());
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~EventStreamReader() { ::close(fd_); }
  const QByteArray& Read() {
    char chunk[65536];
    ssize_t n = 0;
    while ((n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0) received_.append(chunk, n);
    return received_;
  }
  // The figures of the latest event the page received whole, as it shows them.
  QString Html() {
    const QByteArray& all = Read();
    const qsizetype end = all.lastIndexOf("\n\n");
    const qsizetype data = all.lastIndexOf("\ndata: ", end);
    if (end < 0 || data < 0) return {};
    return QJsonDocument::fromJson(all.mid(data + 7, end - data - 7))
        .object()
        .value("html")
        .toString();
  }

 private:
  int fd_ = -1;
  QByteArray received_;
};

TEST_F(LineServerTest, ManyOpenPagesCostOneConnectionAndEachHearsOfARecord) {
  LineProcess line({"--db", uri_});
  std::vector<std::unique_ptr<EventStreamReader>> pages;
  pages.reserve(20);
  for (int i = 0; i < 20; ++i) pages.push_back(std::make_unique<EventStreamReader>(line.Port()));
  for (auto& page : pages) {
    ASSERT_TRUE(WaitFor([&] { return page->Read().contains("event: line"); }));
    EXPECT_TRUE(page->Read().contains("text/event-stream"));
    EXPECT_TRUE(page->Read().contains("No station has a record here yet"));
  }
  EXPECT_EQ(LineConnections(), QStringList{"1"});

  Commit("line-a", 1, QDateTime::currentDateTime());
  for (auto& page : pages) {
    ASSERT_TRUE(WaitFor([&] { return page->Read().contains("data-station=\\\"line-a\\\""); }));
  }
  EXPECT_EQ(LineConnections(), QStringList{"1"});
  line.Stop();
}

TEST_F(LineServerTest, TheServersInsertNotifiesWithItsCommitAndOnlyForNewRecords) {
  PGconn* listener = PQconnectdb(uri_.toUtf8().constData());
  ASSERT_EQ(PQstatus(listener), CONNECTION_OK);
  PQclear(PQexec(listener, "LISTEN duet_station_records"));
  // The notices that reached `listener` by the end of a round trip to its server.
  const auto notices = [&] {
    PQclear(PQexec(listener, "SELECT 1"));
    QStringList payloads;
    PQconsumeInput(listener);
    while (PGnotify* n = PQnotifies(listener)) {
      payloads << QString::fromUtf8(n->extra);
      PQfreemem(n);
    }
    return payloads;
  };
  // As long a name as a station may have: 255 bytes of UTF-8.
  const QString longName = QString(127, u'ü');
  Commit("line-a", 3, QDateTime::currentDateTime());
  Commit(longName, 1, QDateTime::currentDateTime());
  // One per station and batch.
  QStringList heard = notices();
  heard.removeDuplicates();
  EXPECT_EQ(heard, (QStringList{"line-a", longName}));

  // The same records sent again change nothing, and say nothing.
  QString error;
  {
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", uri_, JournalOf("line-a")), &error));
    store.Close(std::chrono::milliseconds(0));
    ASSERT_TRUE(store.Records().Db().Exec("UPDATE records SET sent_ms = NULL", &error));
  }
  RecordStore again;
  ASSERT_TRUE(again.Open(StoreSettings("line-a", uri_, JournalOf("line-a")), &error));
  ASSERT_TRUE(WaitFor([&] { return again.Waiting() == 0; }));
  EXPECT_EQ(notices(), QStringList());
  EXPECT_EQ(ServerCount(), 4);

  // A note of a record set aside notifies for its station, as an insert does.
  PgConnection pg;
  ASSERT_TRUE(pg.Connect(uri_, 5000, &error)) << error.toStdString();
  JournalEntry refused;
  refused.journal = again.Records().Id();
  refused.record = PairedRecord(7, 8, "S7", QDateTime::currentDateTime());
  refused.record.station = longName;
  refused.record.sequence = 9;
  ASSERT_TRUE(server_records::NoteSetAside(pg, refused, "refused", &error)) << error.toStdString();
  EXPECT_EQ(notices(), QStringList{longName});
  PQfinish(listener);
}

// A record the server refuses (a check added to its table) is set aside by its station and
// shows on an open page, in /line.json and in /metrics with the server's reason, through
// the note's own notice; sent again once the check is gone, it goes from them again. Of
// one station no record reached the server but the refused one.
TEST_F(LineServerTest, RecordsTheServerRefusedShowUntilTheyAreSentAgain) {
  Commit("line-a", 2, QDateTime::currentDateTime());
  LineProcess line({"--db", uri_});
  EventStreamReader page(line.Port());
  ASSERT_TRUE(WaitFor([&] { return page.Html().contains("line-a #2"); }));
  // The server keeps notes of such records: nothing set aside is a count too.
  EXPECT_EQ(StationFigures(line, "line-a").value("setAside").toInt(-1), 0);
  EXPECT_TRUE(page.Html().contains("<td class=\"set-aside\" data-count=\"0\">0</td>"));

  Query(
      "ALTER TABLE duet_station_records ADD CONSTRAINT no_refused "
      "CHECK (serial IS DISTINCT FROM 'REFUSED')");
  const std::pair<QString, int> refused[] = {{"line-a", 2}, {"line-b", 1}};
  QString error;
  for (const auto& [station, n] : refused) {
    const int count = n;
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings(station, uri_, JournalOf(station)), &error))
        << error.toStdString();
    for (int i = 0; i < count; ++i) {
      StationRecord r = PairedRecord(uint32_t(3000 + i), uint32_t(4000 + i), "REFUSED",
                                     QDateTime::currentDateTime());
      ASSERT_TRUE(store.Commit(r, &error)) << error.toStdString();
    }
    ASSERT_TRUE(WaitFor([&] { return store.Records().CountSetAside() == count; }));
  }
  const QString reason =
      R"(new row for relation "duet_station_records" violates check constraint "no_refused")";
  const QString shown = QStringLiteral(
                            "data-count=\"2\">2<ul><li><span class=\"reason\">%1</span>: "
                            "<span class=\"count\">2</span></li></ul></td>")
                            .arg(HtmlEscaped(reason));
  ASSERT_TRUE(WaitFor([&] {
    const QString html = page.Html();
    return html.contains(shown) && html.contains("data-station=\"line-b\"");
  })) << page.Html().toStdString();
  const QJsonObject a = StationFigures(line, "line-a");
  EXPECT_EQ(a.value("setAside").toInt(), 2);
  EXPECT_EQ(a.value("setAsideReasons").toArray(),
            (QJsonArray{QJsonObject{{"reason", reason}, {"count", 2}}}));
  EXPECT_EQ(a.value("receivers").toInt(), 2);
  const QJsonObject b = StationFigures(line, "line-b");
  EXPECT_EQ(b.value("setAside").toInt(), 1);
  EXPECT_EQ(b.value("receivers").toInt(), 0);
  EXPECT_TRUE(b.value("lastRecord").isNull());
  const QByteArray metrics = HttpGet(line.Port(), "/metrics").body;
  EXPECT_TRUE(metrics.contains("duet_line_records_set_aside{station=\"line-a\"} 2\n"));
  EXPECT_TRUE(metrics.contains("duet_line_records_set_aside{station=\"line-b\"} 1\n"));

  Query("ALTER TABLE duet_station_records DROP CONSTRAINT no_refused");
  for (const auto& [station, count] : refused) {
    SendQuery send;
    send.db = uri_;
    send.journalPath = JournalOf(station);
    send.setAside = true;
    send.machine = "machine-a";
    SendOutcome outcome;
    PgTrouble trouble;
    ASSERT_TRUE(SendRecords(
        send, [](const DeliveryEvent&) {}, &outcome, &error, &trouble))
        << error.toStdString();
    EXPECT_EQ(outcome.arrived, count);
  }
  ASSERT_TRUE(WaitFor([&] { return page.Html().count("data-count=\"0\">0</td>") == 2; }))
      << page.Html().toStdString();
  EXPECT_EQ(StationFigures(line, "line-a").value("setAside").toInt(-1), 0);
  EXPECT_EQ(StationFigures(line, "line-b").value("receivers").toInt(), 1);
  EXPECT_TRUE(HttpGet(line.Port(), "/metrics")
                  .body.contains("duet_line_records_set_aside{station=\"line-b\"} 0\n"));
  line.Stop();
}

// What the man page tells a database administrator to grant.
TEST_F(LineServerTest, ARoleThatMayOnlyReadIsEnough) {
  Commit("line-a", 2, QDateTime::currentDateTime());
  for (const char* grant :
       {"CREATE ROLE duet_line LOGIN", "GRANT CONNECT ON DATABASE line TO duet_line",
        "GRANT USAGE ON SCHEMA public TO duet_line",
        "GRANT SELECT ON duet_station_records, duet_set_aside, duet_meta TO duet_line"}) {
    Query(QString::fromLatin1(grant));
  }
  QString reader = uri_;
  reader.replace(QLatin1String("user=duet"), QLatin1String("user=duet_line"));
  LineProcess line({"--db", reader});
  ASSERT_TRUE(WaitFor([&] { return line.Figures().value("records").toInt() == 2; }));
  EXPECT_FALSE(line.Figures().value("stale").toBool());
  Commit("line-a", 1, QDateTime::currentDateTime());
  ASSERT_TRUE(WaitFor([&] { return line.Figures().value("records").toInt() == 3; }));
  EXPECT_EQ(HttpGet(line.Port(), "/records.csv").body.count('\n'), 4);
  EXPECT_EQ(StationFigures(line, "line-a").value("setAside").toInt(-1), 0);

  // Without the grant of the notes the figures are still served, and say what is missing.
  Query("REVOKE SELECT ON duet_set_aside FROM duet_line");
  Commit("line-a", 1, QDateTime::currentDateTime());
  ASSERT_TRUE(WaitFor([&] { return line.Figures().value("records").toInt() == 4; }));
  EXPECT_FALSE(line.Figures().value("stale").toBool());
  EXPECT_TRUE(StationFigures(line, "line-a").value("setAside").isNull());
  EXPECT_TRUE(line.Figures().value("setAsideProblem").toString().contains("duet_set_aside"));
  EXPECT_TRUE(HttpGet(line.Port(), "/").body.contains("Records set aside are not shown"));
}

// An SQLite journal or store says nothing when it is written; its folder is watched
// instead, from before the file exists.
TEST_F(LineServerTest, AnSqliteFileIsWatchedFromBeforeItIsThere) {
  const QString file = scratch_.filePath("records/line.sqlite");
  QDir().mkpath(scratch_.filePath("records"));
  LineProcess line({"--db", "sqlite:" + file});
  ASSERT_TRUE(WaitFor([&] { return line.Figures().value("problem").toString().contains(file); }));
  EXPECT_TRUE(line.Figures().value("stale").toBool());
  EventStreamReader page(line.Port());

  RecordStore store;
  QString error;
  ASSERT_TRUE(store.Open(StoreSettings("line-a", "sqlite:" + file, {}), &error))
      << error.toStdString();
  for (int i = 0; i < 3; ++i) {
    StationRecord r =
        PairedRecord(uint32_t(10 + i), uint32_t(20 + i), {}, QDateTime::currentDateTime());
    ASSERT_TRUE(store.Commit(r, &error)) << error.toStdString();
  }
  ASSERT_TRUE(WaitFor([&] { return line.Figures().value("records").toInt() == 3; }));
  EXPECT_FALSE(line.Figures().value("stale").toBool());
  ASSERT_TRUE(WaitFor([&] { return page.Read().contains("line-a #3"); }));
  EXPECT_EQ(HttpGet(line.Port(), "/records.csv").body.count('\n'), 4);
  // A store that sends nothing anywhere sets nothing aside: no such column.
  EXPECT_TRUE(StationFigures(line, "line-a").value("setAside").isNull());
  EXPECT_FALSE(page.Html().contains("set-aside"));
  line.Stop();
}

// A station's journal keeps the records its server refused: read as the line's records,
// it shows them set aside, and no longer once they were sent.
TEST_F(LineServerTest, AJournalShowsTheRecordsItSetAside) {
  const QString path = Journal("station");
  ::Journal journal;
  QString error;
  ASSERT_TRUE(journal.Open(path, "machine-a", &error)) << error.toStdString();
  int64_t destination = 0;
  ASSERT_TRUE(journal.Destination(ServerKey(uri_), uri_, &destination, &error));
  for (int i = 0; i < 3; ++i) {
    StationRecord r = PairedRecord(uint32_t(10 + i), uint32_t(20 + i), QStringLiteral("S%1").arg(i),
                                   QDateTime::currentDateTime());
    r.station = "line-a";
    r.version = "1.0.0";
    ASSERT_TRUE(journal.Append(r, destination, &error)) << error.toStdString();
  }
  std::vector<JournalEntry> entries;
  ASSERT_TRUE(journal.Entries({}, &entries, &error));
  ASSERT_EQ(entries.size(), 3u);
  const QString reason = QStringLiteral("value too long for type character varying(8)");
  ASSERT_TRUE(journal.SetAside(entries[1], reason, QDateTime::currentMSecsSinceEpoch(), &error));

  LineProcess line({"--db", "sqlite:" + path});
  EventStreamReader page(line.Port());
  ASSERT_TRUE(
      WaitFor([&] { return StationFigures(line, "line-a").value("setAside").toInt() == 1; }));
  EXPECT_EQ(StationFigures(line, "line-a").value("setAsideReasons").toArray(),
            (QJsonArray{QJsonObject{{"reason", reason}, {"count", 1}}}));
  // Each of them a receiver the station served.
  EXPECT_EQ(line.Figures().value("records").toInt(), 3);
  ASSERT_TRUE(WaitFor([&] { return page.Html().contains(reason); }));

  ASSERT_TRUE(journal.MarkSent({entries[1]}, QDateTime::currentMSecsSinceEpoch(), &error));
  ASSERT_TRUE(WaitFor([&] { return page.Html().contains("data-count=\"0\">0</td>"); }))
      << page.Html().toStdString();
  EXPECT_TRUE(HttpGet(line.Port(), "/metrics")
                  .body.contains("duet_line_records_set_aside{station=\"line-a\"} 0\n"));
  line.Stop();
}

TEST(LineProgram, SaysWhyItCannotServe) {
  // A port that is taken.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const QString busy = QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port));
  struct Case {
    QStringList arguments;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--listen", busy}, 1, "Address already in use"},
      {{"--listen", "192.0.2.7:8470"}, 1, "cannot serve on 192.0.2.7:8470"},
      {{"--db", "mysql://line"}, 2, "unknown database URL"},
      {{"--listen", "everywhere"}, 2, "--listen everywhere is not an address"},
      {{"--refresh", "5"}, 2, "unknown option --refresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess line;
    line.start(QStringLiteral(DUET_LINE_PATH), c.arguments);
    ASSERT_TRUE(line.waitForFinished(30000));
    EXPECT_EQ(line.exitCode(), c.status);
    EXPECT_TRUE(line.readAllStandardError().contains(c.says));
  }
  ::close(taken);
}

}  // namespace
