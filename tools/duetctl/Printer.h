// One rule for the two streams, as the tools people know keep it. In text, standard output
// holds the results and events (what a script or a `| tee` log keeps: a command's answer,
// a station's receiver lines and summary, a monitor's events, a report); standard error
// holds all that is said to the person (progress, count-downs, warnings, notices and
// errors). With --json, standard output holds one JSON object a line, results, events,
// notices and the error that ends the command alike, and nothing else; progress and
// count-downs, which are for people, are left out. What each object holds is written down
// in duetctl.schema.json.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QTextStream>
#include <functional>

class Printer {
 public:
  Printer(bool json, QTextStream& out, QTextStream& err) : json_(json), out_(out), err_(err) {}

  bool Json() const { return json_; }
  // What the objects name once it is known: "command" goes into every object, "kind" and
  // "node" into errors (results name their own).
  void Name(const QString& key, const QJsonValue& value) { about_.insert(key, value); }
  // A count-down rewrites one line of standard error in place (for a terminal) instead of
  // a line a second.
  void CountDownInPlace(bool inPlace) { inPlace_ = inPlace; }
  // Every text line from now on begins with the local time, HH:MM:SS, as the lines of
  // tools that watch events do (station and monitor); count-downs and the lines of Text()
  // do not.
  void TimeEachLine(bool on) { timeEachLine_ = on; }
  // Warnings and errors are left unsaid once `quiet` says so (a reader that went away).
  void QuietWhen(std::function<bool()> quiet) { quiet_ = std::move(quiet); }
  // Whether standard output and standard error are terminals. On a terminal, control
  // characters in what is printed (C0 but the line end, DEL, C1, and the marks that turn
  // text around) are shown escaped, as \x1b or \u202e (in JSON, as JSON escapes them):
  // serial numbers, station names and reasons come from devices, people and the line's
  // server, and must not move the cursor or retitle the window. Files and pipes get the
  // text as it is.
  void OnTerminal(bool out, bool err) {
    terminalOut_ = out;
    terminalErr_ = err;
  }

  // Progress for people (prompts, what happens now) on standard error: text mode only.
  void Progress(const QString& line);
  void CountDown(int seconds);
  // A result or an event: `text` on standard output, or `object` there with --json.
  void Result(const QString& text, QJsonObject object);
  // A problem that does not end the command, on standard error: text mode only.
  void Warning(const QString& message);
  // What the operator and a script alike should hear of while the command goes on: in
  // text on standard error, as a warning ("duetctl: ...") or with `progress` as a line of
  // its own; in JSON an {"event": "notice", "message"} object with `more`.
  void Notice(const QString& message, bool progress, const QJsonObject& more = {});
  // Text written to standard output as it is (a report's lines and CSV, line ends
  // included).
  void Text(const QString& text);
  // Says what went wrong and returns `code`, the exit status it calls for. `more` adds to
  // the JSON object what only the caller knows.
  int Error(int code, const QString& message, const QJsonObject& more = {});
  bool OutputBroken() const { return out_.status() != QTextStream::Ok; }

 private:
  // Clears a count-down line in place, so that what follows starts on a line of its own.
  void EndCountDown();
  bool Quiet() const { return quiet_ && quiet_(); }
  // `text` as it may be shown on standard output or standard error.
  QString ForOut(const QString& text) const;
  QString ForErr(const QString& text) const;
  // `text` with the time in front of each line, when lines carry it.
  QString Timed(const QString& text) const;

  bool json_;
  QTextStream& out_;
  QTextStream& err_;
  QJsonObject about_;
  bool inPlace_ = false;
  bool countingDown_ = false;
  bool timeEachLine_ = false;
  bool terminalOut_ = false;
  bool terminalErr_ = false;
  std::function<bool()> quiet_;
};
