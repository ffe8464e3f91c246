// A real browser for the page's tests: Debian's chromium, headless, driven through its
// DevTools protocol over a pair of pipes (--remote-debugging-pipe: it reads commands from
// its descriptor 3 and writes answers and events to 4, each a JSON text ended by a NUL).
// No port is opened and no driver is needed. Its profile is a fresh folder, and the flags
// keep it from reaching anything beyond this machine.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

class Browser {
 public:
  Browser() = default;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  ~Browser();

  // Starts chromium with its profile in `profile` (a fresh folder).
  bool Start(const QString& profile, QString* error);
  // Opens `url` in a new tab, with its scripts off unless `scripts`, and waits for its load
  // event.
  bool Open(const QString& url, QString* error, bool scripts = true);
  // Reloads the tab and waits for its load event.
  bool Reload(QString* error);
  // The value of `expression` in the tab (a promise is waited for); an invalid value with
  // `error` set when it threw or the browser did not answer within `timeoutMs`.
  QJsonValue Evaluate(const QString& expression, QString* error, int timeoutMs = 30000);
  // A PNG of the tab as it is shown.
  QByteArray Screenshot(QString* error);

  // What the page said without being asked: dialogs it opened (alert, confirm, prompt) and
  // the console's errors and warnings (a Content-Security-Policy refusal shows there).
  const QStringList& Dialogs() const { return dialogs_; }
  const QStringList& ConsoleProblems() const { return consoleProblems_; }

 private:
  // Sends a command (to the tab unless `browserLevel`) and waits for its answer.
  QJsonObject Call(const QString& method, const QJsonObject& params, QString* error,
                   int timeoutMs = 30000, bool browserLevel = false);
  // Waits until an event called `method` comes (or one came since the last call).
  bool WaitForEvent(const QString& method, QString* error, int timeoutMs = 30000);
  // Reads one message, or false when none came within `timeoutMs`.
  bool Read(QJsonObject* message, int timeoutMs);
  void Note(const QJsonObject& event);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  QByteArray buffer_;
  int nextId_ = 1;
  QString session_;
  QStringList seenEvents_;
  QStringList dialogs_;
  QStringList consoleProblems_;
};
