// A test-only stand-in for the user at the screen, loaded into an unmodified duet with
// LD_PRELOAD when DUET_ROBOT is set. It reads one command a line on standard input and
// answers one line on standard output, on the program's own GUI thread:
//   state          "state pages=A,B transparent=0|1 arrival=COLOR TEXT"
//   click NAME     clicks the visible button of that object name ("ok" or "missing")
//   model TEXT     chooses that entry of the main page's model menu ("ok" or "missing")
// Every message box is reported as "box TEXT" when it shows and answered with OK at once,
// as an impatient user would.
//
// It also fails the open of a hidraw node that has left the test bed before umockdev's
// preload sees it: that preload connects a socket on every open of a /dev path, also one
// that fails, keeps it for good and aborts the program after 50. duet keeps addressing a
// receiver that has gone (its record keeps the path), so a storm of removals would end in
// that abort rather than in anything duet did. The check and the open run under the test
// bed's removal lock: a node taken away between the two would leave such a socket behind,
// and the storm's descriptor count would blame duet for it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include "TestBedRemovalLock.h"

namespace {

void Say(const QString& line) {
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(STDOUT_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n <= 0) return;
    done += n;
  }
}

QWidget* VisibleWidget(const QString& name) {
  for (QWidget* widget : QApplication::allWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) return widget;
  }
  return nullptr;
}

class Robot : public QObject {
 public:
  // Owned by the application, so that the leak check at exit under ASan sees nothing of it.
  Robot() : QObject(qApp), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &Robot::ReadCommands);
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        Say(QStringLiteral("box ") + box->text().simplified());
        QTimer::singleShot(0, box, [box] { box->accept(); });
      }
    }
    return false;
  }

 private:
  void ReadCommands() {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      notifier_.setEnabled(false);
      return;
    }
    pending_.append(chunk, n);
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
      const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
      pending_.remove(0, end + 1);
      Run(line);
    }
  }

  void Run(const QString& line) {
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("state")) {
      Say(State());
    } else if (verb == QLatin1String("click")) {
      auto* button = qobject_cast<QAbstractButton*>(VisibleWidget(rest));
      if (button) button->click();
      Say(QLatin1String(button ? "ok" : "missing"));
    } else if (verb == QLatin1String("model")) {
      Say(QLatin1String(ChooseModel(rest) ? "ok" : "missing"));
    } else {
      Say(QStringLiteral("unknown ") + verb);
    }
  }

  static QString State() {
    QStringList pages;
    bool transparent = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible() || window->objectName().isEmpty()) continue;
      if (qobject_cast<QMessageBox*>(window)) continue;
      pages << window->objectName();
      if (window->objectName() == QLatin1String("MainForm")) {
        transparent = window->property("duetPageTransparent").toBool();
      }
    }
    pages.sort();
    QString arrival;
    if (auto* label = qobject_cast<QLabel*>(VisibleWidget(QStringLiteral("lb_DeviceArrival")))) {
      arrival = label->palette().color(QPalette::WindowText).name() + QLatin1Char(' ') +
                label->text().simplified();
    }
    return QStringLiteral("state pages=%1 transparent=%2 arrival=%3")
        .arg(pages.join(QLatin1Char(',')), QLatin1String(transparent ? "1" : "0"), arrival);
  }

  static bool ChooseModel(const QString& text) {
    QWidget* main = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->objectName() == QLatin1String("MainForm")) main = window;
    }
    QObject* menu = main ? main->findChild<QObject*>(QStringLiteral("advpm_Model")) : nullptr;
    if (!menu) return false;
    for (QAction* action : menu->findChildren<QAction*>()) {
      if (action->text() == text) {
        action->trigger();
        return true;
      }
    }
    return false;
  }

  QSocketNotifier notifier_;
  QByteArray pending_;
};

void StartRobot() {
  if (!qEnvironmentVariableIsSet("DUET_ROBOT")) return;
  // Made once the event loop runs, on the GUI thread, before the page's start-up checks.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { new Robot(); }, Qt::QueuedConnection);
}

const char* TestBedRoot(const char* path) {
  const char* root = std::getenv("UMOCKDEV_DIR");
  return root && path && std::strncmp(path, "/dev/hidraw", 11) == 0 ? root : nullptr;
}

// A shared hold on the test bed's removal lock for one check and open. Its own open file
// description, so that no other thread's unlock ends it early.
class RemovalHold {
 public:
  template <typename Open>
  RemovalHold(const char* root, Open next)
      : fd_(next((std::string(root) + kTestBedRemovalLock).c_str(), O_CREAT | O_RDWR | O_CLOEXEC,
                 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_SH);
  }
  ~RemovalHold() {
    if (fd_ < 0) return;
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  RemovalHold(const RemovalHold&) = delete;
  RemovalHold& operator=(const RemovalHold&) = delete;

 private:
  int fd_;
};

template <typename Open>
int OpenOrFail(const char* name, const char* path, int flags, va_list args) {
  static const auto next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, name));
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  const char* root = TestBedRoot(path);
  if (!root) return next(path, flags, mode);
  const RemovalHold hold(root, next);
  if (::access((std::string(root) + path).c_str(), F_OK) != 0) {
    errno = ENOENT;
    return -1;
  }
  return next(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = OpenOrFail<int (*)(const char*, int, ...)>("open", path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = OpenOrFail<int (*)(const char*, int, ...)>("open64", path, flags, args);
  va_end(args);
  return fd;
}

Q_COREAPP_STARTUP_FUNCTION(StartRobot)
