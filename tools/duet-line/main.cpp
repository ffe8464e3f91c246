// duet-line: a live web page of the line's station records, and metrics for a monitoring
// stack. It only reads: a database role that may SELECT (and LISTEN) is all it needs.
#include <pthread.h>
#include <signal.h>

#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "DbUrl.h"
#include "DuetVersion.h"
#include "LineOptions.h"
#include "LineServer.h"
#include "LineWatcher.h"

namespace {

void Say(FILE* to, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), to);
  std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  LineOptions options;
  if (const QString problem = ParseLineOptions(arguments, options); !problem.isEmpty()) {
    Say(stderr, QStringLiteral("duet-line: %1\n%2").arg(problem, QLatin1String(kLineUsage)));
    return 2;
  }
  if (options.help) {
    Say(stdout, QLatin1String(kLineUsage));
    return 0;
  }
  if (options.version) {
    Say(stdout, QStringLiteral("duet-line (Duet) %1\n").arg(QLatin1String(DUET_VERSION)));
    return 0;
  }
  RecordDb db;
  QString error;
  if (options.db.isEmpty()) {
    db.path = db.shown = DefaultJournalPath();
  } else if (!ParseRecordDb(options.db, &db, &error)) {
    Say(stderr, QStringLiteral("duet-line: %1\n").arg(error));
    return 2;
  }

  // SIGINT and SIGTERM are waited for here; no other thread takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  ServerSettings serving;
  serving.address = options.address;
  serving.db = options.db;
  serving.journalPath = db.path;
  LineServer server;
  if (!server.Start(serving, &error)) {
    Say(stderr, QStringLiteral("duet-line: cannot serve on %1: %2\n").arg(options.listen, error));
    return 1;
  }
  WatcherSettings watching;
  watching.db = db;
  watching.figures.silentAfterMs = options.silentAfterMs;
  watching.figures.shiftStarts = options.shiftStarts;
  LineWatcher watcher;
  watcher.Start(watching, [&server](std::shared_ptr<const Publication> publication) {
    server.Publish(std::move(publication));
  });
  const QString host = options.listen.left(options.listen.lastIndexOf(u':'));
  Say(stdout, QStringLiteral("duet-line: serving the records of %1 on http://%2:%3/\n")
                  .arg(db.shown, host, QString::number(server.Port())));

  int signal = 0;
  sigwait(&stop, &signal);
  watcher.Stop();
  if (!server.Stop()) {
    // An export still reads: ending without the exit handlers, which would pull the
    // libraries out from under it.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
