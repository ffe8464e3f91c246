// A password given in --db is never shown: not in what duetctl prints, as text or JSON, by
// any command that prints the URL, nor in the process list. And a host name that does not
// resolve holds up neither a report nor a station: both give it up at connect_timeout and
// on Ctrl-C.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PgConnection.h"
#include "RecordsTesting.h"

namespace {

// A socket of this test's own, bound to 127.0.0.1 and never listening or answering: a TCP
// connection to its port is refused at once; a UDP query to it is read and never answered.
class Silent {
 public:
  Silent(int type, const char* address, uint16_t port)
      : fd_(::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    socklen_t size = sizeof at;
    if (bound_) ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
  }
  ~Silent() {
    if (fd_ >= 0) ::close(fd_);
  }
  Silent(const Silent&) = delete;
  Silent& operator=(const Silent&) = delete;

  bool Bound() const { return bound_; }
  uint16_t Port() const { return port_; }
  // Datagrams read so far (the queries of a name lookup).
  int Received() {
    char buffer[2048];
    while (::recv(fd_, buffer, sizeof buffer, 0) > 0) ++received_;
    return received_;
  }

 private:
  int fd_;
  bool bound_ = false;
  uint16_t port_ = 0;
  int received_ = 0;
};

QString ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// duetctl as a process of its own, its output in files. `wrapper` runs before it (unshare).
class Duetctl {
 public:
  Duetctl(const QString& folder, const QString& name, const QStringList& args,
          const QStringList& wrapper = {})
      : out_(folder + '/' + name + ".out"), err_(folder + '/' + name + ".err") {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", folder);
    // libpq's messages in a translation quote what they could not read in its own marks.
    env.insert("LANGUAGE", "de");
    env.insert("LANG", "C.UTF-8");
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(out_);
    process_.setStandardErrorFile(err_);
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    if (wrapper.isEmpty()) {
      process_.start(QStringLiteral(DUETCTL_PATH), args);
    } else {
      process_.start(wrapper.first(), wrapper.mid(1) + QStringList{DUETCTL_PATH} + args);
    }
    EXPECT_TRUE(process_.waitForStarted());
  }
  ~Duetctl() {
    if (process_.state() != QProcess::NotRunning) {
      ::kill(Pid(), SIGKILL);
      process_.waitForFinished(30000);
    }
  }
  Duetctl(const Duetctl&) = delete;
  Duetctl& operator=(const Duetctl&) = delete;

  pid_t Pid() const { return pid_t(process_.processId()); }
  QString Output() const { return ReadFile(out_) + ReadFile(err_); }
  // The command line as the process list shows it.
  QString ProcessTitle() const {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(Pid()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll().replace('\0', ' '));
  }
  void Interrupt() const { ::kill(Pid(), SIGINT); }
  // The exit status, or -1 when it did not end within `timeoutMs`.
  int Finish(int timeoutMs = 60000) {
    if (!process_.waitForFinished(timeoutMs)) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

 private:
  QString out_, err_;
  QProcess process_;
};

// Every command that prints the URL it is given, where %URL% goes. One that runs until it is
// stopped is stopped once it has said it cannot reach the server.
struct Command {
  const char* label;
  QStringList args;
  bool runsUntilStopped = false;
};

const Command kCommands[] = {
    {"report", {"report", "--db", "%URL%"}},
    {"report, JSON", {"--json", "report", "--db=%URL%"}},
    {"station",
     {"--simulate", "FF02", "station", "--mouse", "--timeout", "1", "--db", "%URL%"},
     true},
    {"station, JSON",
     {"--json", "--simulate", "FF02", "station", "--mouse", "--timeout", "1", "--db=%URL%"},
     true},
};

TEST(Secrets, NoCommandShowsAPasswordGivenInTheUrl) {
  Silent closed(SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_TRUE(closed.Bound());
  const QString port = QString::number(closed.Port());
  const struct {
    const char* label;
    const char* url;  // %1: a port where the connection is refused
    QStringList secrets;
    bool readable;  // else refused as a usage error, without being repeated
  } forms[] = {
      {"user part", "postgresql://duet:S3cr3tPw@127.0.0.1:%1/records", {"S3cr3tPw"}, true},
      {"a ? in the password",
       "postgresql://duet:S3c?r3tPw@127.0.0.1:%1/records",
       {"S3c?r3tPw", "r3tPw"},
       true},
      {"percent-encoded",
       "postgres://duet:S3cr%33tPw@127.0.0.1:%1/records",
       {"S3cr3tPw", "S3cr%33tPw"},
       true},
      {"two password parameters",
       "postgresql://duet@127.0.0.1:%1/records?password=S3cr3tPw&password=An0therPw",
       {"S3cr3tPw", "An0therPw"},
       true},
      {"sslpassword",
       "postgresql://duet@127.0.0.1:%1/records?sslmode=disable&sslpassword=S3cr3tPw",
       {"S3cr3tPw"},
       true},
      {"keyword string",
       "host=127.0.0.1 port=%1 dbname=records password=S3cr3tPw",
       {"S3cr3tPw"},
       true},
      {"keyword string, quoted",
       "host=127.0.0.1 port=%1 password='S3cr3t Pw' dbname=records",
       {"S3cr3t"},
       true},
      {"upper-case scheme", "POSTGRESQL://duet:S3cr3tPw@127.0.0.1:%1/records", {"S3cr3tPw"}, false},
      {"unclosed [", "postgresql://duet:S3cr3tPw@[::1:%1/records", {"S3cr3tPw"}, false},
      {"bad percent-encoding",
       "postgresql://duet:S3cr3tPw%zz@127.0.0.1:%1/records",
       {"S3cr3tPw"},
       false},
      {"unterminated quote", "host=127.0.0.1 port=%1 password='S3cr3tPw", {"S3cr3tPw"}, false},
      {"a password with a space, unquoted",
       "host=127.0.0.1 port=%1 password=S3cr3t Pw0rdTail",
       {"S3cr3t", "Pw0rdTail"},
       false},
  };
  QTemporaryDir folder;
  for (const auto& form : forms) {
    SCOPED_TRACE(form.label);
    const QString url = QString::fromUtf8(form.url).arg(port);
    std::vector<std::unique_ptr<Duetctl>> runs;
    for (const Command& command : kCommands) {
      QStringList args = command.args;
      args.replaceInStrings("%URL%", url);
      runs.push_back(std::make_unique<Duetctl>(folder.path(), QString::number(runs.size()), args));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      const Command& command = kCommands[i];
      SCOPED_TRACE(command.label);
      Duetctl& run = *runs[i];
      QString title;
      if (command.runsUntilStopped && form.readable) {
        EXPECT_TRUE(WaitFor([&] { return run.Output().contains("Cannot send records to"); }))
            << run.Output().toStdString();
        title = run.ProcessTitle();
        EXPECT_TRUE(title.contains("--db") && title.contains("127.0.0.1")) << title.toStdString();
        run.Interrupt();
      }
      const int code = run.Finish();
      const QString output = run.Output();
      EXPECT_EQ(code, !form.readable             ? 2
                      : command.runsUntilStopped ? 128 + SIGINT
                                                 : 1)
          << output.toStdString();
      for (const QString& secret : form.secrets) {
        EXPECT_FALSE(output.contains(secret)) << output.toStdString();
        EXPECT_FALSE(title.contains(secret)) << title.toStdString();
      }
      if (form.readable) {
        // What was said: the server as the URL names it, and where to keep the password.
        EXPECT_TRUE(output.contains("127.0.0.1")) << output.toStdString();
        EXPECT_TRUE(output.contains("the password in --db shows in the process list"))
            << output.toStdString();
      }
    }
  }
}

// What the manual promises a line's readers: a role with SELECT on the records is all a
// report needs.
TEST_F(ServerTest, AReportNeedsNoMoreThanSelect) {
  QString error;
  {
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", uri_, Journal("a")), &error));
    StationRecord r = PairedRecord(1, 2);
    ASSERT_TRUE(store.Commit(r, &error));
    ASSERT_TRUE(WaitFor([&] { return ServerCount() == 1; }));
  }
  QStringList rows;
  ASSERT_TRUE(
      server_->Query("line",
                     "CREATE ROLE reader LOGIN; "
                     "GRANT SELECT ON duet_station_records, duet_set_aside, duet_meta TO reader",
                     &rows, &error))
      << error.toStdString();
  ReportQuery query;
  query.db = QString(uri_).replace("user=duet", "user=reader");
  query.format = ReportFormat::Json;
  QString out;
  QTextStream stream(&out);
  EXPECT_TRUE(WriteReport(query, stream, &error)) << error.toStdString();
  EXPECT_TRUE(out.contains(R"("event":"receiver")")) << out.toStdString();
}

// A start of libpq's that holds its thread, as a host-name lookup that no one answers does,
// until the test lets it go.
struct HeldStart {
  std::mutex mutex;
  std::condition_variable released;
  bool free = false;
  std::atomic<int> entered{0};
  std::atomic<int> left{0};

  PgConnection::Starter Starter(const std::shared_ptr<HeldStart>& self) {
    return [self](const char* const* keywords, const char* const* values) {
      ++self->entered;
      std::unique_lock lock(self->mutex);
      self->released.wait(lock, [&] { return self->free; });
      lock.unlock();
      pg_conn* conn = PQconnectStartParams(keywords, values, 1);
      ++self->left;
      return conn;
    };
  }
  void Release() {
    std::lock_guard lock(mutex);
    free = true;
    released.notify_all();
  }
};

TEST(Secrets, AConnectionHeldUpBeforeItsServerIsGivenUpOn) {
  Silent closed(SOCK_STREAM, "127.0.0.1", 0);
  const QString uri = QStringLiteral("postgresql://duet@127.0.0.1:%1/records").arg(closed.Port());
  const struct {
    const char* label;
    const char* parameters;
    bool wakeFd;   // the stop comes with a wake-up, as the forwarder's does
    bool stopped;  // else the deadline ends it
    const char* says;
  } cases[] = {
      {"connect_timeout", "?connect_timeout=2", false, false, "no connection within 2 s"},
      {"a stop with a wake-up", "", true, true, "stopped"},
      {"a stop without one", "", false, true, "stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto held = std::make_shared<HeldStart>();
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
      if (!c.stopped) return;
      WaitFor([&] { return held->entered > 0; });
      stop = true;
      const uint64_t one = 1;
      if (c.wakeFd) {
        EXPECT_EQ(::write(wake, &one, sizeof one), ssize_t(sizeof one));
      }
    });
    PgConnection pg;
    pg.SetStarter(held->Starter(held));
    pg.SetInterruption(c.wakeFd ? wake : -1, [&] { return stop.load(); });
    QString error;
    EXPECT_FALSE(pg.Connect(uri + c.parameters, 120000, &error));
    EXPECT_EQ(error, c.says);
    EXPECT_FALSE(pg.IsOpen());
    stopper.join();
    // The start given up on ends by itself once it returns.
    held->Release();
    EXPECT_TRUE(WaitFor([&] { return held->left == held->entered; }));
    ::close(wake);
  }
}

// duetctl in a mount namespace of its own, whose resolv.conf names a DNS server that reads
// every query and never answers (a socket of this test's own). It needs root, or at least
// the right to make the namespace and to bind port 53.
TEST(Secrets, AHostNameThatDoesNotResolveHoldsNothingUp) {
  Silent dns(SOCK_DGRAM, "127.83.12.53", 53);
  QProcess probe;
  probe.start("unshare", {"--mount", "true"});
  const bool unshared = probe.waitForFinished(30000) && probe.exitCode() == 0;
  if (!dns.Bound() || !unshared) {
    GTEST_SKIP() << "needs the right to bind port 53 and to make a mount namespace";
  }
  QTemporaryDir folder;
  const QString resolv = folder.filePath("resolv.conf");
  QFile file(resolv);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // One attempt that waits 30 s: far beyond what any case below may take.
  file.write("nameserver 127.83.12.53\noptions timeout:30 attempts:1\n");
  file.close();
  const QStringList wrapper{
      "unshare", "--mount", "sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
      resolv};
  const QString server = "postgresql://duet@records.line.test/line";

  // connect_timeout holds while the name is looked up.
  Duetctl timed(folder.path(), "timed", {"report", "--db", server + "?connect_timeout=2"}, wrapper);
  EXPECT_EQ(timed.Finish(20000), 1) << timed.Output().toStdString();
  EXPECT_TRUE(timed.Output().contains("no connection within 2 s")) << timed.Output().toStdString();
  EXPECT_GT(dns.Received(), 0);

  // Ctrl-C during the lookup ends the report as Ctrl-C does.
  const int before = dns.Received();
  Duetctl report(folder.path(), "report", {"report", "--db", server}, wrapper);
  EXPECT_TRUE(WaitFor([&] { return dns.Received() > before; }));
  report.Interrupt();
  EXPECT_EQ(report.Finish(20000), 128 + SIGINT) << report.Output().toStdString();

  // A station says it cannot reach the server once connect_timeout is over, and ends on
  // Ctrl-C while its forwarder looks the name up again.
  Duetctl station(folder.path(), "station",
                  {"--simulate", "FF02", "station", "--mouse", "--timeout", "1", "--db",
                   server + "?connect_timeout=2"},
                  wrapper);
  EXPECT_TRUE(WaitFor([&] { return station.Output().contains("no connection within 2 s"); }))
      << station.Output().toStdString();
  const int looked = dns.Received();
  EXPECT_TRUE(WaitFor([&] { return dns.Received() > looked; }));
  station.Interrupt();
  EXPECT_EQ(station.Finish(20000), 128 + SIGINT) << station.Output().toStdString();
}

}  // namespace
