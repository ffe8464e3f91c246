/*
 * Runs a private, throwaway PostgreSQL server for tests. The constructor finds the server binaries
 * and makes a data folder and a short socket folder. When running as root it also arranges for
 * every child process to run as nobody. Init runs initdb and then Start, which launches postgres
 * listening only on a Unix socket in the socket folder and waits until PQping answers. Uri,
 * CreateDatabase and Query then reach it through libpq, opening one connection per call. Stop
 * shuts the server down, and the destructor stops it and removes both folders.
 */
#include "PostgresServer.h"

#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>
#include <algorithm>
#include <cstdlib>

namespace {

// With TCP listening turned off, the port only names the socket file inside socketFolder_.
constexpr int kPort = 5432;  // alone in its private socket folder, so never taken

// The newest server Debian installed: /usr/lib/postgresql/VERSION/bin.
QString ServerBin() {
  // DUET_PG_BIN, when set, skips the search entirely.
  QString given = qEnvironmentVariable("DUET_PG_BIN");
  if (!given.isEmpty()) return given;
  QDir root(QStringLiteral("/usr/lib/postgresql"));
  QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  // The versions are sorted numerically, so "16" comes after "9.6". A folder name that is not a
  // number converts to 0 and sorts first.
  std::sort(versions.begin(), versions.end(),
            [](const QString& a, const QString& b) { return a.toDouble() < b.toDouble(); });
  for (auto v = versions.crbegin(); v != versions.crend(); ++v) {
    QString bin = root.filePath(*v + QStringLiteral("/bin"));
    // The folders are tried newest first; the first one holding an executable initdb wins.
    if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable()) return bin;
  }
  return {};
}

// True when every folder from the root down to `path` lets others through: the server's
// user is neither owner nor group of a build folder made by root.
bool OthersCanReach(const QString& path) {
  QString folder = QFileInfo(path).absoluteFilePath();
  for (;;) {
    struct stat st {};
    // A failed stat, or a folder without the others-execute bit, fails the whole path. For /b/x,
    // the loop checks /b/x, then /b, then /.
    if (::stat(folder.toLocal8Bit().constData(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      return false;
    }
    // The loop ends at the root because the parent of "/" is "/" again.
    if (folder == QLatin1String("/")) return true;
    folder = QFileInfo(folder).absolutePath();
  }
}

QString MakeFolder(const QString& base, const char* pattern) {
  QByteArray templ = (base + u'/' + QLatin1String(pattern)).toLocal8Bit();
  // mkdtemp fills in the XXXXXX in place, so templ holds the new path. On failure the empty result
  // is what Init reports as unmade folders.
  return ::mkdtemp(templ.data()) ? QString::fromLocal8Bit(templ) : QString();
}

}  // namespace

PostgresServer::PostgresServer(const QString& scratch, bool durable)
    : bin_(ServerBin()), durable_(durable) {
  // Only a root process switches user, since the server's tools will not run as root. If no nobody
  // account exists, nothing is switched.
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody != nullptr) {
      switchUser_ = true;
      userId_ = nobody->pw_uid;
      groupId_ = nobody->pw_gid;
    }
  }
  QString base = scratch;
  // A scratch folder that nobody cannot reach falls back to the temporary folder.
  if (base.isEmpty() || (switchUser_ && !OthersCanReach(base))) base = QDir::tempPath();
  QDir().mkpath(base);
  folder_ = MakeFolder(base, "postgres-XXXXXX");
  // A socket's path must fit in 107 bytes; build folders can be deep.
  socketFolder_ = MakeFolder(QDir::tempPath(), "duet-pg-XXXXXX");
  // Both folders are handed to nobody so the server can write its data and create its socket. A
  // failed chown is not checked here.
  for (const QString& folder : {folder_, socketFolder_}) {
    if (switchUser_ && !folder.isEmpty()) {
      [[maybe_unused]] const int rc = ::chown(folder.toLocal8Bit().constData(), userId_, groupId_);
    }
  }
}

PostgresServer::~PostgresServer() {
  QString ignored;
  Stop(&ignored);
  // Stop runs first, so the server has ended before its data folder is removed.
  if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
  if (!socketFolder_.isEmpty()) QDir(socketFolder_).removeRecursively();
}

void PostgresServer::PrepareChild(QProcess& process) const {
  process.setWorkingDirectory(folder_);
  // The values are copied into locals so the lambda captures them by value and never touches this
  // from the child.
  const bool switchUser = switchUser_;
  const uid_t user = userId_;
  const gid_t group = groupId_;
  // Runs in the child between fork and exec: system calls only.
  process.setChildProcessModifier([switchUser, user, group] {
    // The order matters: supplementary groups and the group must change while the process is still
    // root, because after setuid it can no longer change them. Exit code 126 marks a failed
    // switch.
    if (switchUser &&
        (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)) {
      ::_exit(126);
    }
    // After the change of user, which clears it: the server ends with the test.
    ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
  });
}

bool PostgresServer::RunTool(const QString& tool, const QStringList& arguments, QString* error) {
  QProcess process;
  PrepareChild(process);
  // Standard error and standard output are merged so the error message carries all of the tool's
  // output.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(bin_ + u'/' + tool, arguments);
  if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    *error = QStringLiteral("%1 failed: %2\n%3")
                 .arg(tool, process.errorString(), QString::fromLocal8Bit(process.readAll()));
    return false;
  }
  return true;
}

bool PostgresServer::Init(QString* error) {
  if (bin_.isEmpty()) {
    *error = QStringLiteral("no PostgreSQL server: install Debian's postgresql package");
    return false;
  }
  if (folder_.isEmpty() || socketFolder_.isEmpty()) {
    *error = QStringLiteral("cannot make the server's folders");
    return false;
  }
  // Authentication is trust, the user is duet, and --no-sync skips flushing; the data goes to
  // folder_/data.
  if (!RunTool(QStringLiteral("initdb"),
               {"-D", folder_ + QStringLiteral("/data"), "-U", "duet", "-A", "trust", "-E", "UTF8",
                "--no-locale", "--no-sync", "--no-instructions"},
               error)) {
    return false;
  }
  return Start(error);
}

bool PostgresServer::Start(QString* error) {
  // Calling Start while the server runs does nothing, so a Stop followed by Start restarts on the
  // same data.
  if (Running()) return true;
  server_ = std::make_unique<QProcess>();
  PrepareChild(*server_);
  server_->setProcessChannelMode(QProcess::MergedChannels);
  // The log is appended to rather than replaced, so a restart keeps the earlier output that
  // LogTail reads.
  server_->setStandardOutputFile(folder_ + QStringLiteral("/server.log"), QIODevice::Append);
  // An empty listen_addresses turns TCP off; -k puts the socket in socketFolder_.
  QStringList arguments{"-D", folder_ + QStringLiteral("/data"),
                        "-k", socketFolder_,
                        "-p", QString::number(kPort),
                        "-c", "listen_addresses=",
                        "-c", "max_connections=40",
                        "-c", "shared_buffers=16MB"};
  // Without durability, fsync, synchronous commit and full-page writes are turned off. This trades
  // crash safety for speed.
  if (!durable_) {
    arguments << "-c"
              << "fsync=off"
              << "-c"
              << "synchronous_commit=off"
              << "-c"
              << "full_page_writes=off";
  }
  server_->start(bin_ + QStringLiteral("/postgres"), arguments);
  if (!server_->waitForStarted(30000)) {
    *error = QStringLiteral("cannot start postgres: %1").arg(server_->errorString());
    return false;
  }
  const QByteArray ping = Uri(QStringLiteral("postgres")).toUtf8();
  // There are up to 600 attempts. The 50 ms waitForFinished doubles as the pause and stops early
  // if postgres has exited, giving a limit of about 30 s.
  for (int i = 0; i < 600; ++i) {
    if (PQping(ping.constData()) == PQPING_OK) return true;
    if (server_->waitForFinished(50)) break;
  }
  *error = QStringLiteral("postgres did not come up:\n%1").arg(LogTail());
  return false;
}

bool PostgresServer::Stop(QString* error) {
  if (!server_) return true;
  if (server_->state() != QProcess::NotRunning) {
    ::kill(pid_t(server_->processId()), SIGINT);
    if (!server_->waitForFinished(60000)) {
      ::kill(pid_t(server_->processId()), SIGQUIT);
      server_->waitForFinished(10000);
      *error = QStringLiteral("postgres did not shut down in time");
      server_.reset();
      return false;
    }
  }
  server_.reset();
  return true;
}

bool PostgresServer::Running() const {
  return server_ && server_->state() != QProcess::NotRunning;
}

QString PostgresServer::Uri(const QString& database) const {
  QUrlQuery query;
  // A host that is a folder path makes libpq connect through the Unix socket in that folder.
  query.addQueryItem(QStringLiteral("host"), socketFolder_);
  query.addQueryItem(QStringLiteral("port"), QString::number(kPort));
  query.addQueryItem(QStringLiteral("user"), QStringLiteral("duet"));
  return QStringLiteral("postgresql:///%1?%2").arg(database, query.toString(QUrl::FullyEncoded));
}

// The result is empty when CREATE DATABASE fails; otherwise it is the URI of the new database.
QString PostgresServer::CreateDatabase(const QString& name, QString* error) {
  QStringList ignored;
  if (!Query(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\"").arg(name),
             &ignored, error)) {
    return {};
  }
  return Uri(name);
}

bool PostgresServer::Query(const QString& database, const QString& sql, QStringList* rows,
                           QString* error) {
  // rows is emptied first, so a failed call leaves it empty.
  rows->clear();
  PGconn* conn = PQconnectdb(Uri(database).toUtf8().constData());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (!ok) {
    *error = QString::fromUtf8(PQerrorMessage(conn));
  } else {
    PGresult* result = PQexec(conn, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    if (!ok) *error = QString::fromUtf8(PQresultErrorMessage(result));
    // Each row becomes its columns joined by '|', so SELECT 1, 'a' gives "1|a". A command that
    // returns no rows adds nothing.
    for (int row = 0; ok && row < PQntuples(result); ++row) {
      QStringList columns;
      for (int column = 0; column < PQnfields(result); ++column) {
        columns << QString::fromUtf8(PQgetvalue(result, row, column));
      }
      rows->append(columns.join(u'|'));
    }
    PQclear(result);
  }
  // PQfinish is called on the failed-connection path too, which frees the connection object.
  PQfinish(conn);
  return ok;
}

QString PostgresServer::LogTail() const {
  QFile log(folder_ + QStringLiteral("/server.log"));
  if (!log.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = log.readAll();
  // Only the last 4000 bytes are returned. The result is empty if the log cannot be opened.
  return QString::fromLocal8Bit(all.right(4000));
}
