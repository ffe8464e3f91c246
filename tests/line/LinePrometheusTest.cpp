// A real Prometheus (Debian's prometheus) scrapes duet-line's /metrics while two simulated
// stations run; its query API then gives the counts `duetctl report --summary` gives.
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>

#include "LineTesting.h"

namespace {

// A port of the loopback that nothing listens on at this moment.
uint16_t FreePort() {
  // Binding to port 0 lets the kernel choose a free loopback port, and getsockname reads back
  // which one it chose.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // If bind or getsockname fails, 0 is returned instead of a port.
    address.sin_port = 0;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Prometheus with a configuration and storage of its own, scraping `target` every second.
class Prometheus {
 public:
  Prometheus(const QString& folder, uint16_t target) : port_(FreePort()) {
    QFile config(folder + "/prometheus.yml");
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("global:\n"
                                "  scrape_interval: 1s\n"
                                "  evaluation_interval: 1s\n"
                                "scrape_configs:\n"
                                "  - job_name: line\n"
                                "    static_configs:\n"
                                "      - targets: ['127.0.0.1:%1']\n")
                     .arg(target)
                     .toUtf8());
    config.close();
    process_.setStandardOutputFile(folder + "/prometheus.log");
    process_.setStandardErrorFile(folder + "/prometheus.log");
    // The child is killed if the test process dies first, so no Prometheus is left running.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(
        QStringLiteral("prometheus"),
        {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + folder + "/data",
         QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port_), "--log.level=warn"});
    EXPECT_TRUE(process_.waitForStarted()) << "install Debian's prometheus";
    // The server is ready once /-/ready answers 200, which may take up to a minute.
    EXPECT_TRUE(WaitFor([&] { return HttpGet(port_, "/-/ready").status == 200; }, 60000));
  }
  // Asks Prometheus to stop, kills it if it has not stopped after 30 s, then waits for it to end.
  ~Prometheus() {
    process_.terminate();
    if (!process_.waitForFinished(30000)) process_.kill();
    process_.waitForFinished(10000);
  }
  // The result vector of an instant query.
  QJsonArray Query(const QString& promql) {
    // The query is percent-encoded into the URL. Each sample in the result carries its value as
    // [timestamp, string].
    const QJsonObject answer =
        QJsonDocument::fromJson(
            HttpGet(port_, "/api/v1/query?query=" + QUrl::toPercentEncoding(promql)).body)
            .object();
    EXPECT_EQ(answer.value("status").toString(), "success") << promql.toStdString();
    return answer.value("data").toObject().value("result").toArray();
  }

 private:
  uint16_t port_;
  QProcess process_;
};

class LinePrometheusTest : public ServerTest {};

TEST_F(LinePrometheusTest, PrometheusScrapesTheCountsTheReportGives) {
  const QString hostile = QStringLiteral("<img src=x onerror=alert(1)>");
  LineProcess line({"--db", uri_});
  Prometheus prometheus(scratch_.path(), line.Port());
  SimulatedStation a(scratch_.filePath("a"), "line-a", uri_);
  SimulatedStation b(scratch_.filePath("b"), hostile, uri_);
  ASSERT_TRUE(WaitFor(
      [&] {
        // At least three records of each station, the hostile name included, must reach the server
        // before both stations are stopped.
        return ServerCount("station = 'line-a'") >= 3 &&
               ServerCount(QStringLiteral("station = '%1'").arg(hostile)) >= 3;
      },
      120000));
  a.Stop();
  b.Stop();
  const int records = ServerCount();
  // Waits until duet-line's figures count every record the server holds.
  ASSERT_TRUE(WaitFor([&] { return line.Figures().value("records").toInt() == records; }));
  // A scrape that began after duet-line had every record.
  const double settled = QDateTime::currentMSecsSinceEpoch() / 1000.0 + 0.5;
  ASSERT_TRUE(WaitFor(
      [&] {
        const QJsonArray up = prometheus.Query("timestamp(duet_line_database_up)");
        return !up.isEmpty() &&
               up[0].toObject().value("value").toArray()[1].toString().toDouble() > settled;
      },
      60000));

  std::map<QString, Counted> scraped;
  for (const auto& value :
       prometheus.Query("sum by (station, result) (duet_line_receivers_total)")) {
    const QJsonObject sample = value.toObject();
    const QString station = sample.value("metric").toObject().value("station").toString();
    const QString result = sample.value("metric").toObject().value("result").toString();
    // The value is a string in Prometheus' answer, so it is read as text and then converted to an
    // integer.
    const int n = sample.value("value").toArray()[1].toString().toInt();
    Counted& c = scraped[station];
    c.receivers += n;
    if (result == QLatin1String("paired")) c.paired += n;
    if (result == QLatin1String("failed")) c.failed += n;
  }
  EXPECT_EQ(scraped, ReportSummary(uri_));
  // The hostile name stays a single station label of its own.
  EXPECT_EQ(scraped.size(), 2u);
  EXPECT_EQ(prometheus.Query("duet_line_last_record_timestamp_seconds").size(), 2);
  // Each record has one mouse outcome, so the mouse pairings add up to the number of records.
  EXPECT_EQ(prometheus.Query("sum(duet_line_pairings_total{kind=\"mouse\"})")[0]
                .toObject()
                .value("value")
                .toArray()[1]
                .toString()
                .toInt(),
            records);
}

}  // namespace
