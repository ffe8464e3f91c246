#include "Printer.h"

#include "Json.h"

void Printer::Progress(const QString& line) {
  if (json_) return;
  out_ << line << Qt::endl;
}

void Printer::Result(const QString& text, QJsonObject object) {
  if (!json_) {
    out_ << text << Qt::endl;
    return;
  }
  if (const QJsonValue command = about_.value(QLatin1String("command")); !command.isUndefined()) {
    object.insert(QLatin1String("command"), command);
  }
  out_ << JsonLine(object) << Qt::endl;
}

void Printer::Warning(const QString& message) {
  if (json_) return;
  err_ << "duetctl: " << message << Qt::endl;
}

int Printer::Error(int code, const QString& message, const QJsonObject& more) {
  if (!json_) {
    err_ << "duetctl: " << message << Qt::endl;
    return code;
  }
  QJsonObject object = Joined(about_, more);
  object.insert(QLatin1String("error"), message);
  object.insert(QLatin1String("code"), code);
  out_ << JsonLine(object) << Qt::endl;
  return code;
}
