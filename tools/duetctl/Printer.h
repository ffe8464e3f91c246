// Results go to standard output, as text or as one JSON object a line; errors to standard
// error as text, or to standard output as {"error", "code"} objects for scripts.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QTextStream>

class Printer {
 public:
  Printer(bool json, QTextStream& out, QTextStream& err) : json_(json), out_(out), err_(err) {}

  bool Json() const { return json_; }
  // Progress for people (count-downs, prompts): text mode only.
  void Progress(const QString& line);
  void Result(const QString& text, const QJsonObject& object);
  // A problem that does not end the command (a station goes on with the next receiver).
  void Warning(const QString& message);
  // Says what went wrong and returns `code`, the exit status it calls for.
  int Error(int code, const QString& message);
  bool OutputBroken() const { return out_.status() != QTextStream::Ok; }

 private:
  bool json_;
  QTextStream& out_;
  QTextStream& err_;
};
