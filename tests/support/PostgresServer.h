// A PostgreSQL server of a test's own, from Debian's postgresql package: initdb into a
// fresh folder, a private socket folder and no TCP port, so nothing listens beyond this
// machine and test runs never meet each other. initdb refuses to run as root, so under
// root (CI) the server runs as `nobody`. The server dies with the test process.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

class PostgresServer {
 public:
  // `scratch`: where the data folder goes (the build folder); the system's temporary
  // folder is used instead when the server's user could not reach it. `durable` keeps the
  // server's own fsync on (benchmarks); tests run without it.
  explicit PostgresServer(const QString& scratch, bool durable = false);
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;
  // Stops the server and removes its folders.
  ~PostgresServer();

  // initdb, then Start. False with what went wrong (the tail of the server's log included).
  bool Init(QString* error);
  // Starts the server and waits until it accepts connections.
  bool Start(QString* error);
  // Fast shutdown: clients are disconnected, the server waits for nothing.
  bool Stop(QString* error);
  bool Running() const;

  // Makes an empty database and returns its URI.
  QString CreateDatabase(const QString& name, QString* error);
  // A URI for `database` on this server (socket folder and port as parameters).
  QString Uri(const QString& database) const;
  // Runs `sql` on `database` and returns the rows, columns joined by '|'; false with the
  // server's message on error.
  bool Query(const QString& database, const QString& sql, QStringList* rows, QString* error);

  const QString& SocketFolder() const { return socketFolder_; }
  QString LogTail() const;

 private:
  bool RunTool(const QString& tool, const QStringList& arguments, QString* error);
  void PrepareChild(QProcess& process) const;

  QString bin_;
  QString folder_;  // holds data/ and server.log
  QString socketFolder_;
  bool durable_;
  // The unprivileged user the server runs as when the test runs as root.
  bool switchUser_ = false;
  unsigned userId_ = 0;
  unsigned groupId_ = 0;
  std::unique_ptr<QProcess> server_;
};
