/*
 * Runs chromium as a child process and talks to it over two pipes, one JSON message per NUL-ended
 * text. Start forks the child with the pipes on its descriptors 3 and 4. Call writes a command
 * with a fresh id, then reads messages through Read until the one with that id comes back; any
 * event read on the way goes to Note. Note keeps event names in seenEvents_, which WaitForEvent
 * looks at, so Open and Reload clear that list before they navigate. Open sets session_, and from
 * then on commands reach the tab unless they are marked browser-level.
 */
#include "Browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cerrno>
#include <vector>

// Runs only when Start forked. The browser is asked to close, then gets up to 100 looks 50 ms
// apart (5 s) to exit, then is killed and reaped so that no zombie is left.
Browser::~Browser() {
  if (pid_ > 0) {
    QString ignored;
    if (toBrowser_ >= 0) Call(QStringLiteral("Browser.close"), {}, &ignored, 5000, true);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(50000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (toBrowser_ >= 0) ::close(toBrowser_);
  if (fromBrowser_ >= 0) ::close(fromBrowser_);
}

// On failure `error` says why; when the browser started but gave no version, its log is added
// below.
bool Browser::Start(const QString& profile, QString* error) {
  // A browser that died leaves a broken pipe: a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  int commands[2];
  int answers[2];
  // Both pipe ends made here are closed on exec; only the dup2 copies made in the child stay open
  // in chromium.
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
    *error = QStringLiteral("cannot make pipes");
    return false;
  }
  std::vector<QByteArray> arguments{"/usr/bin/chromium",
                                    "--headless",
                                    "--disable-gpu",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--disable-quic",
                                    "--disable-extensions",
                                    "--disable-dev-shm-usage",
                                    "--no-first-run",
                                    "--no-default-browser-check",
                                    "--window-size=1280,900",
                                    "--remote-debugging-pipe",
                                    "--user-data-dir=" + profile.toLocal8Bit(),
                                    "about:blank"};
  // The sandbox needs user namespaces that root in a container may not have.
  if (::geteuid() == 0) arguments.insert(arguments.begin() + 1, "--no-sandbox");
  // argv points into the QByteArrays in `arguments`, so those must outlive execv. It and the log
  // path are made before fork, so the child has only to duplicate, open and exec.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (QByteArray& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The folder must exist before the child can open its log file in it.
  QDir().mkpath(profile);
  const QByteArray log = (profile + QStringLiteral("/chromium.log")).toLocal8Bit();

  pid_ = ::fork();
  if (pid_ < 0) {
    *error = QStringLiteral("cannot fork");
    return false;
  }
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Above 4 first, so that putting one on its number never closes the other.
    const int in = ::fcntl(commands[0], F_DUPFD, 10);
    // For example, with the read end on 4 and the write end on 3, a direct dup2 onto 3 would close
    // the write end before it reached 4.
    const int out = ::fcntl(answers[1], F_DUPFD, 10);
    ::dup2(in, 3);
    ::dup2(out, 4);
    // Chromium's stdout and stderr both go to the log, and its stdin reads nothing.
    const int logFd = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(answers[1]);
  // The parent closed the child's ends first, so a browser that exits gives end of file in Read
  // and a failed write in Call instead of a hang.
  toBrowser_ = commands[1];
  fromBrowser_ = answers[0];
  // This is the first round trip and doubles as the check that the browser runs; the 60 s allow
  // for a slow first start.
  const QJsonObject version = Call(QStringLiteral("Browser.getVersion"), {}, error, 60000, true);
  if (version.isEmpty()) {
    QFile file(QString::fromLocal8Bit(log));
    if (file.open(QIODevice::ReadOnly)) *error += u'\n' + QString::fromLocal8Bit(file.readAll());
    return false;
  }
  return true;
}

// The limit covers the whole call, not each poll. A message already in buffer_ is returned at once
// with no wait. Text that is not a JSON object still returns true, with an empty object.
bool Browser::Read(QJsonObject* message, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    // With "{a}\0{b" in the buffer, "{a}" is parsed and "{b" waits for the rest of its bytes.
    const qsizetype end = buffer_.indexOf('\0');
    if (end >= 0) {
      *message = QJsonDocument::fromJson(buffer_.left(end)).object();
      buffer_.remove(0, end + 1);
      return true;
    }
    // For example, with 30000 ms allowed and 29990 gone, the next poll waits 10 ms.
    const qint64 left = timeoutMs - timer.elapsed();
    if (left <= 0) return false;
    pollfd fd{fromBrowser_, POLLIN, 0};
    const int n = ::poll(&fd, 1, int(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char chunk[65536];
    const ssize_t got = ::read(fromBrowser_, chunk, sizeof chunk);
    // Zero means the browser closed its end.
    if (got <= 0) return false;
    buffer_.append(chunk, got);
  }
}

// Every event's name is kept, whether or not it is handled below.
void Browser::Note(const QJsonObject& event) {
  const QString method = event.value("method").toString();
  const QJsonObject params = event.value("params").toObject();
  seenEvents_ << method;
  if (method == QLatin1String("Page.javascriptDialogOpening")) {
    dialogs_ << params.value("message").toString();
    // The page waits until the dialog is answered.
    QJsonObject answer{{"id", nextId_++},
                       {"method", "Page.handleJavaScriptDialog"},
                       {"params", QJsonObject{{"accept", true}}}};
    // The reply goes to the attached tab. Its answer later comes back with an id that no Call
    // waits for, and having no method it is dropped.
    if (!session_.isEmpty()) answer.insert("sessionId", session_);
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\0';
    [[maybe_unused]] const ssize_t written =
        ::write(toBrowser_, bytes.constData(), size_t(bytes.size()));
  } else if (method == QLatin1String("Log.entryAdded")) {
    const QJsonObject entry = params.value("entry").toObject();
    const QString level = entry.value("level").toString();
    // Only errors and warnings are kept, as "source: text".
    if (level == QLatin1String("error") || level == QLatin1String("warning")) {
      consoleProblems_ << entry.value("source").toString() + QStringLiteral(": ") +
                              entry.value("text").toString();
    }
  } else if (method == QLatin1String("Runtime.consoleAPICalled")) {
    const QString type = params.value("type").toString();
    // The arguments are kept as a compact JSON array, not as the text the console would print.
    if (type == QLatin1String("error") || type == QLatin1String("warning")) {
      consoleProblems_
          << QStringLiteral("console: ") +
                 QJsonDocument(params.value("args").toArray()).toJson(QJsonDocument::Compact);
    }
  }
}

// Ids rise from 1. The result is an empty object on failure, with `error` set, and never empty on
// success, so callers test isEmpty. The time limit covers all the reads.
QJsonObject Browser::Call(const QString& method, const QJsonObject& params, QString* error,
                          int timeoutMs, bool browserLevel) {
  const int id = nextId_++;
  QJsonObject command{{"id", id}, {"method", method}, {"params", params}};
  // Before Open, session_ is empty and every command goes to the browser itself.
  if (!browserLevel && !session_.isEmpty()) command.insert("sessionId", session_);
  const QByteArray bytes = QJsonDocument(command).toJson(QJsonDocument::Compact) + '\0';
  // SIGPIPE is ignored in Start, so a dead browser makes this write return -1. A short write
  // counts as a failure too.
  if (::write(toBrowser_, bytes.constData(), size_t(bytes.size())) != bytes.size()) {
    *error = QStringLiteral("%1: the browser is gone").arg(method);
    return {};
  }
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    QJsonObject message;
    // The time left is floored at 0, so a spent limit makes Read return false at once.
    if (!Read(&message, int(std::max<qint64>(timeoutMs - timer.elapsed(), 0)))) {
      *error = QStringLiteral("%1: no answer within %2 ms").arg(method).arg(timeoutMs);
      return {};
    }
    // A message without an id reads as -1, which no command has.
    if (message.value("id").toInt(-1) != id) {
      if (message.contains("method")) Note(message);
      continue;
    }
    if (message.contains("error")) {
      *error = method + QStringLiteral(": ") +
               QJsonDocument(message.value("error").toObject()).toJson(QJsonDocument::Compact);
      return {};
    }
    QJsonObject result = message.value("result").toObject();
    // An empty answer is still an answer.
    if (result.isEmpty()) result.insert("ok", true);
    return result;
  }
}

bool Browser::WaitForEvent(const QString& method, QString* error, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // An event noted during an earlier Call counts, such as a load event that came before
  // Page.navigate's answer.
  while (!seenEvents_.contains(method)) {
    QJsonObject message;
    if (!Read(&message, int(std::max<qint64>(timeoutMs - timer.elapsed(), 0)))) {
      *error = QStringLiteral("no %1 within %2 ms").arg(method).arg(timeoutMs);
      return false;
    }
    // Messages with an id here answer nobody and are dropped.
    if (message.contains("method")) Note(message);
  }
  return true;
}

// The tab opens blank and is attached with "flatten", so its commands go over the same pipe
// carrying a sessionId. Each Open replaces session_.
bool Browser::Open(const QString& url, QString* error, bool scripts) {
  const QJsonObject target =
      Call(QStringLiteral("Target.createTarget"), {{"url", "about:blank"}}, error, 30000, true);
  if (target.isEmpty()) return false;
  const QJsonObject attached =
      Call(QStringLiteral("Target.attachToTarget"),
           {{"targetId", target.value("targetId")}, {"flatten", true}}, error, 30000, true);
  if (attached.isEmpty()) return false;
  session_ = attached.value("sessionId").toString();
  // These domains make the browser send the dialog, console and load events that Note reads.
  for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable"}) {
    if (Call(QString::fromLatin1(domain), {}, error).isEmpty()) return false;
  }
  // Scripts are switched off before navigating, so the page loads without them.
  if (!scripts &&
      Call(QStringLiteral("Emulation.setScriptExecutionDisabled"), {{"value", true}}, error)
          .isEmpty()) {
    return false;
  }
  // Cleared right before navigating, so only this page's load event ends the wait.
  seenEvents_.clear();
  if (Call(QStringLiteral("Page.navigate"), {{"url", url}}, error).isEmpty()) return false;
  return WaitForEvent(QStringLiteral("Page.loadEventFired"), error);
}

bool Browser::Reload(QString* error) {
  seenEvents_.clear();
  if (Call(QStringLiteral("Page.reload"), {}, error).isEmpty()) return false;
  return WaitForEvent(QStringLiteral("Page.loadEventFired"), error);
}

// The page's own limit is `timeoutMs`; Call waits 5 s longer, so a throw from the page's limit can
// still come back as an answer.
QJsonValue Browser::Evaluate(const QString& expression, QString* error, int timeoutMs) {
  const QJsonObject answer = Call(QStringLiteral("Runtime.evaluate"),
                                  {{"expression", expression},
                                   {"returnByValue", true},
                                   {"awaitPromise", true},
                                   {"timeout", timeoutMs}},
                                  error, timeoutMs + 5000);
  if (answer.isEmpty()) return QJsonValue(QJsonValue::Undefined);
  if (answer.contains("exceptionDetails")) {
    *error =
        QJsonDocument(answer.value("exceptionDetails").toObject()).toJson(QJsonDocument::Compact);
    return QJsonValue(QJsonValue::Undefined);
  }
  // An expression with no JSON value, such as undefined, gives Undefined with `error` left empty.
  return answer.value("result").toObject().value("value");
}

QByteArray Browser::Screenshot(QString* error) {
  const QJsonObject layout = Call(QStringLiteral("Page.getLayoutMetrics"), {}, error);
  if (layout.isEmpty()) return {};
  // The clip is the whole content, not the 1280×900 window; captureBeyondViewport lets the part
  // below the window in. Without a size the window's is used.
  const QJsonObject size = layout.value("cssContentSize").toObject();
  const QJsonObject shot =
      Call(QStringLiteral("Page.captureScreenshot"),
           {{"format", "png"},
            {"captureBeyondViewport", true},
            {"clip", QJsonObject{{"x", 0},
                                 {"y", 0},
                                 {"width", size.value("width").toDouble(1280)},
                                 {"height", size.value("height").toDouble(900)},
                                 {"scale", 1}}}},
           error);
  // When the capture failed, `data` is missing and the result is empty, with `error` set by Call.
  return QByteArray::fromBase64(shot.value("data").toString().toLatin1());
}
